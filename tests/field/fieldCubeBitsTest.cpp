// Interpolated values held to the bit: the trilinear field, the current and the tricubic field
// at fixed points of two grids (fieldBitsCases.h), as raw doubles. Any change to the
// interpolators, the derivative tables, the curl or the storage that alters an operation or
// its order shows here first.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fieldBitsCases.h"
#include "support/bitCompare.h"

namespace {

// One point's reference answer for the three interpolators. The two flags agree in every entry
// below, yet each is kept and compared by itself, so a change that moves the edge of the grid for
// only one of the methods is noticed. Entries with both flags true hold zero in all nine patterns,
// the current included: current reports no flag, so its zero vector is all there is to check.
struct pinnedValues {
  bool fieldOutside;    ///< outOfGrid of getField
  bool tricubicOutside; ///< outOfGrid of getFieldTricubic
  // Kept as integers, because a decimal literal would need enough digits and correct parsing to
  // keep the last bit. The field and tricubic patterns are not interchangeable: at point 1 of the
  // first shape, a grid node, they match, but at point 5, the upper corner, they differ in their
  // last digits. A tricubic entry can therefore not be filled in from the field entry.
  uint64_t bits[9];     ///< getField x y z, current x y z, getFieldTricubic x y z
};

// One list per shape of fieldBits::shapes, one entry per query point, in order.
const std::vector<pinnedValues> pinned[] = {
    {
        {false,
         false,
         {0xc00fa3546a35561full, 0x4031f39f4bdfc394ull, 0x3ff59aea0267b94eull,
          0xc01ee3291b823c92ull, 0xc0014dfa43fe5c93ull, 0xbfbc6a7ef9db223cull,
          0xc00fa7f39f78a7f9ull, 0x4031f0fa9eaebae6ull, 0x3ff5209584d0ce7full}},
        {false,
         false,
         {0xc0104e978d4fdf3bull, 0x4030ee4a84b98aa7ull, 0x3fef851eb851eb8aull,
          0xc01b851eb851eb92ull, 0xc003d70a3d70a3d8ull, 0x3cf2000000000000ull,
          0xc0104e978d4fdf3bull, 0x4030ee4a84b98aa7ull, 0x3fef851eb851eb8aull}},
        {false,
         false,
         {0xbffd4a4e2764a080ull, 0x40113ea1ea001a74ull, 0xbff91cac083126f0ull,
          0xbff1eb851eb851bcull, 0xc00a33333333333aull, 0x3fd3333333333414ull,
          0xbffd6911c7f15ed9ull, 0x4011f1e81851d5a8ull, 0xbff0b020c49ba547ull}},
        {false,
         false,
         {0xbffd4a4e2764a080ull, 0x40113ea1ea001a74ull, 0xbff91cac083126f0ull,
          0xbff1eb851eb851bcull, 0xc00a33333333333aull, 0x3fd3333333333414ull,
          0xbffd6911c7f15ed9ull, 0x4011f1e81851d5a8ull, 0xbff0b020c49ba547ull}},
        {false,
         false,
         {0xc0107df7e3f5d428ull, 0x402b274c357d3cc3ull, 0x3fc2624dd2f1aa0aull,
          0xc0126cccccccccd1ull, 0xc0068cccccccccceull, 0x3fd33333333332fcull,
          0xc01030fcc3e7dc7dull, 0x402b1165b216cd12ull, 0x3fb3eb851eb852a2ull}},
        {false,
         false,
         {0xc00ea4c904e239a4ull, 0x4045f7142b7142b8ull, 0x3ffb0a3d70a3d708ull,
          0xc03508f5c28f5c22ull, 0xbfd75c28f5c28ed8ull, 0xbff3333333333372ull,
          0xc00ea4c904e23a56ull, 0x4045f7142b7142c3ull, 0x3ffb0a3d70a3d784ull}},
        {false,
         false,
         {0xc00e24877baaede5ull, 0x402683dc38958e41ull, 0x4006676c8b439582ull,
          0xc0172b851eb851faull, 0xc01935c28f5c28f4ull, 0xbff3333333333341ull,
          0xc00e1b1f08facd1eull, 0x4026803389167c5aull, 0x4005c189374bc6a6ull}},
        {false,
         false,
         {0xbff291425dd71188ull, 0x4021c850c476cb06ull, 0x3ffb20c62842ea35ull,
          0xc01b99981c15febaull, 0xc00942922fedd964ull, 0xbff3333333333322ull,
          0xbff29142403ec4d6ull, 0x4021c850b6858628ull, 0x3ffb20c607a57932ull}},
        {false,
         false,
         {0xc006400f7b79fdf9ull, 0x402682d34495ef93ull, 0x40122bb7952d234full,
          0xc01a68ce703afb7cull, 0x4006cadab9f559adull, 0xbfc333333333334cull,
          0xc006de9c647c625bull, 0x4027bb4bbcf84ad4ull, 0x40122ba5e523d30dull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {false,
         false,
         {0xbffefdc5c348bbd8ull, 0x402b70a361e7430full, 0x3ff8b26db2ddf375ull,
          0xc021798916184f8bull, 0xc00780fd8ffb021aull, 0xbfefab8cd708a409ull,
          0xbffebf29c08254d0ull, 0x402b67338b488ab1ull, 0x3ff8b05782e16f04ull}},
        {false,
         false,
         {0xc00f7b89e4248033ull, 0x402271b543ed53deull, 0xc0047c9f42c4605full,
          0xc006d6c2bd08cf80ull, 0xc01507e2d8456684ull, 0x3fd3333333333272ull,
          0xc00ee1b34dc27a82ull, 0x402268a21f33f70eull, 0xc0004659a0f99fd0ull}},
        {false,
         false,
         {0xc0127dd26cbe3952ull, 0x40415bd2c6ed315cull, 0x400325964be0aab1ull,
          0xc02f4a8202b8fc8full, 0xbff39a98f802c680ull, 0xbfe36df0a34eb20bull,
          0xc0127848f7e1edb5ull, 0x4041575bebefb3e8ull, 0x40030e25d04a9a05ull}},
        {false,
         false,
         {0xbff59619a39cdc9bull, 0x4013823ba2a41167ull, 0x3fc2127286011388ull,
          0xc006ab626e051b24ull, 0xc00f19e650735bb6ull, 0xbfe151263e0422e9ull,
          0xbff57a34a7781424ull, 0x40137e69868ef567ull, 0x3fd4ede486876d9eull}},
        {false,
         false,
         {0xc00f094c9c3d1ea9ull, 0x402428563958d81cull, 0xbff025e7e141b652ull,
          0xc00f986a76efefc9ull, 0xc016d1c399a20bc5ull, 0xbfc9e6f5141bd6b2ull,
          0xc00efe9283ab425cull, 0x40242053e5d08c00ull, 0xbfe5f56f9d307b8cull}},
        {false,
         false,
         {0xc005726e8d6e98e7ull, 0x40210e47f4347fa8ull, 0x3ff3d609bfb65d05ull,
          0xc0127498359791c4ull, 0xc015aac7a4eccf5cull, 0xbfeb6c957d45b7e9ull,
          0xc005558c12717ac0ull, 0x402109c2998ea21eull, 0x3ff4c33ff51090bfull}},
        {false,
         false,
         {0xbff10c43bd594559ull, 0x402ac4f3584c5b9bull, 0x3ff599f60b30ef48ull,
          0xc02497f2a13c8b12ull, 0xbff6b51a0d5baf6dull, 0xbff2db489bd545c9ull,
          0xbff1072908a0fe1aull, 0x402ac2124ca84092ull, 0x3ff5b8dacc2110b1ull}},
        {false,
         false,
         {0xc0016410dcc7bbe2ull, 0x401d0bceeefd1c40ull, 0x3fef69bb652ea7ccull,
          0xc0109583d2ed7311ull, 0xc013db0fd1b4ed04ull, 0xbfe9c9938e234f8eull,
          0xc00146d6fb378decull, 0x401d0e16c5ebe545ull, 0x3ff0f6ed41f7db74ull}},
        {false,
         false,
         {0xc014ae7974d584a4ull, 0x402835328726792bull, 0xc008223537892331ull,
          0xc00ce3f2a92b7399ull, 0xc0189b588cfea7feull, 0x3fd333333333330eull,
          0xc01466841ebe9bedull, 0x402831e90060e57aull, 0xc003ebef95be62a1ull}},
        {false,
         false,
         {0xc001aea7ece25478ull, 0x4019d4f62712097eull, 0xbfd9ceabd2a04b5dull,
          0xc008874993187ad3ull, 0xc011e8558b4d2030ull, 0xbfd5afe695b4837eull,
          0xc001a64eb63cde01ull, 0x4019cda839928ebcull, 0xbfc157578a089044ull}},
        {false,
         false,
         {0xc010d9d90acc7628ull, 0x40398d8f97c1439bull, 0x4004063cd08a325eull,
          0xc02791162fbd767eull, 0xbfeacf5fd91fa787ull, 0xbfd577561835a5eeull,
          0xc010d2eb01b8acb6ull, 0x4039802de82e9ab0ull, 0x4003e31188eee930ull}},
        {false,
         false,
         {0xbff95069500afdd0ull, 0x402bdd29a0b267fdull, 0x3ffc55d9060035c7ull,
          0xc0232a8bcb6d58fbull, 0x3fd748088c66f77eull, 0xbfe78961c13e48b9ull,
          0xbff8fdc2ad6bd31eull, 0x402bc36fad5de486ull, 0x3ffc4278ab9bb486ull}},
        {false,
         false,
         {0xc0053da2b00df24dull, 0x402ca320f8be8cfcull, 0x3ff7842b2705b9d8ull,
          0xc01eaa83da858b3dull, 0xbff9c90bf5902140ull, 0xbfdad7a2b0184cacull,
          0xc0053391e7900114ull, 0x402c992efc507d52ull, 0x3ff730ebfc3f6063ull}},
        {false,
         false,
         {0xbff8b685a7ad1a13ull, 0x40174a271f6dca69ull, 0x3feda5f2dfab4de5ull,
          0xc00d8e0ddab2b725ull, 0xc011ad16e941e59dull, 0xbfea5ca66638c9beull,
          0xbff87ccf814dbcd4ull, 0x40174a3450d42fa7ull, 0x3fefee8166e8c8f6ull}},
    },
    {
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {false,
         false,
         {0x3fd90cfc344bb9f4ull, 0xbfe349dafaaddac3ull, 0x3fec985f06f6944aull,
          0x4000d916872b020aull, 0xbff95c28f5c28f51ull, 0xbff7ae147ae147adull,
          0x3f9d197da2f0dfd6ull, 0xbff55a8a3d96bc68ull, 0x3fe9d495182a992eull}},
        {false,
         false,
         {0x3fe723218e41d9e0ull, 0xbfd4a830d6a3639cull, 0x3fe53f7ced91687cull,
          0x3ffc51eb851eb84cull, 0xbff95c28f5c28f52ull, 0xbff3333333333336ull,
          0x3fd70adec26707bcull, 0xbff0dfa8f5e8a7e8ull, 0x3fe4189374bc6a73ull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {false,
         false,
         {0xbfe004358accd29bull, 0x3fe15d1ecc6370d0ull, 0x4006df3b645a1cacull,
          0xbff5d70a3d70a3d6ull, 0xc008d70a3d70a3d9ull, 0xbffe666666666665ull,
          0xbfe004358accd2d8ull, 0x3fe15d1ecc6370ceull, 0x4006df3b645a1c7eull}},
        {false,
         false,
         {0xbff02674e212717eull, 0xc006a2d90c7e685dull, 0x400324dd2f1a9fbfull,
          0x4008d70a3d70a3daull, 0xc005428f5c28f5c4ull, 0xbffe666666666666ull,
          0xbfefeffc32bc702cull, 0xc00680578d62eb8dull, 0x4001d916872b0213ull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {true,
         true,
         {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull,
          0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull}},
        {false,
         false,
         {0x3fd2ddabe72a6f94ull, 0xbfe8e60808a86e2eull, 0x3ff3e2df0bc0f285ull,
          0x3ff04a862c0e1311ull, 0xbffb1039c9d78f9bull, 0xbffcd466d603b90aull,
          0xbfb176e1cbc8f18dull, 0xbff12f3bf5dc35f3ull, 0x3ff40f0c541daae0ull}},
        {false,
         false,
         {0xbfc27ad7d7e1d977ull, 0xbffe0660160a3804ull, 0x3ff500bbf6f90faeull,
          0x40028ba06d602bb8ull, 0xc0036e3d7df0779eull, 0xbff550f505559634ull,
          0xbfc112bad0bf4a03ull, 0xbffdc44367730d33ull, 0x3ff40bc30f9cdb07ull}},
        {false,
         false,
         {0xbfd60914052fe073ull, 0x3fc1b699d00b1974ull, 0x40014c978c14210cull,
          0xbfe5d09cbc8e91a3ull, 0xc007a10d5dd3466cull, 0xbff9f939db030096ull,
          0xbfd5bacade3d3d7full, 0x3fc173f866843b9bull, 0x4001595cc9725a91ull}},
        {false,
         false,
         {0x3fd08534f71347d0ull, 0xbfe6e3c747681ad3ull, 0x3fef8c591ceb76e7ull,
          0x4001edaa37c94878ull, 0xbff95c28f5c28f51ull, 0xbff97b0aa13e67b3ull,
          0xbfbad8bd8c259061ull, 0xbff7278063f3dc6aull, 0x3fec229cf75a1e63ull}},
        {false,
         false,
         {0xbfdb3e3e9d0d65e9ull, 0xc00264ff0e253f5dull, 0x3ff997d31bbd270aull,
          0x40043a99bc701ae4ull, 0xc004f3fb47193b25ull, 0xbff6f37222e13282ull,
          0xbfda72cff1b317f8ull, 0xc0023e18ace76865ull, 0x3ff857863e6ba830ull}},
        {false,
         false,
         {0xbfe5e533bbb9149bull, 0xc0032facdc5db7e4ull, 0x3fff9e5ba1e6e1dbull,
          0x4006b5831aab1bc6ull, 0xc003f8e4d0b5d260ull, 0xbffbd6c6b88970dfull,
          0xbfe579c1471744b1ull, 0xc00305e8eba58c7cull, 0x3ffd7cd17671fba1ull}},
        {false,
         false,
         {0x3fd768237692dac5ull, 0xbfe9946e2b7ed065ull, 0x3ff5e24edbec083bull,
          0x3fd7134ecf148d02ull, 0xbffbd71e5f81a064ull, 0xbffe3d5f52f64cf7ull,
          0x3f665f8e3b179390ull, 0xbfecc58ac14e4e67ull, 0x3ff624189cdee655ull}},
        {false,
         false,
         {0xbfdf977a44522a37ull, 0xc00065da395dd648ull, 0x3ffc272dc151a81dull,
          0x4005c4ad15c0fa20ull, 0xc0026e2e70bb9649ull, 0xbffb750200bd255dull,
          0xbfdf8fa9050fddf9ull, 0xc0006fdb3325ffc1ull, 0x3ffa173cc12f9c45ull}},
        {false,
         false,
         {0xbfd70edff5061538ull, 0xc0037e1403dacb8full, 0x3ff65429f7ec646eull,
          0x4003143a0cece09full, 0xc00688e646aa3befull, 0xbff3d158f820ca38ull,
          0xbfd6bc5326e66e3dull, 0xc003756619eb9e55ull, 0x3ff5a43dcb42a66eull}},
        {false,
         false,
         {0x3fd7ad1468756d3eull, 0xbfe3de6b3c548fa7ull, 0x3fed12317a3cb7fbull,
          0x400105a834769eb6ull, 0xbff95c28f5c28f51ull, 0xbff7f85c9bb4a21full,
          0x3f7c6c039630520cull, 0xbff5a4d25e6a16daull, 0x3fea33a9bd102bafull}},
        {false,
         false,
         {0xbf9380165a54eb00ull, 0xbf9c727d8f7a89d8ull, 0x3ffa8deb02c79406ull,
          0xbfdc941b9f05b6c9ull, 0xc004f077bfe9a985ull, 0xbff7f1c337bb2a64ull,
          0xbf7a48ca1f5aa9ffull, 0xbfa0680178b29d7full, 0x3ffaa84bc167d821ull}},
        {false,
         false,
         {0x3fe421b407fb080full, 0xbfe0a79bffad9d6dull, 0x3ff29a6f2eaa0a95ull,
          0xbfd4bc2682123a29ull, 0xbffbc24f31a28e37ull, 0xbffaee8ffb98c5e4ull,
          0x3fd10803b5d963faull, 0xbfd97fa545454fa2ull, 0x3ff2bfbf9434d1a2ull}},
        {false,
         false,
         {0x3fe2fc36045e9d10ull, 0xbfdcedcfabd62704ull, 0x3ff0508225df84d2ull,
          0x3fd72cb544de646bull, 0xbffbc292f26cb330ull, 0xbff89254afd9dffdull,
          0x3fcd7a0f5d411c41ull, 0xbfe24cf92db07a61ull, 0x3ff07c647b26f9f1ull}},
        {false,
         false,
         {0x3fba1694fd3c5cacull, 0xbfeb1c586b3c68b7ull, 0x3ff18134dd266082ull,
          0x400331d5c288f970ull, 0xbff95c28f5c28f51ull, 0xbffb975333288ea5ull,
          0xbfd0b5bf1acd94a1ull, 0xbff943c8f5de035full, 0x3feed62d0e4864bdull}},
    }};

// Turns a stored pattern back into the double with exactly those bits. A numeric cast would
// convert the value instead: 0x3ff0000000000000 gives 1.0 here, but as a number it is
// 4607182418800017408. Reading the integer through a double pointer would break the aliasing rules
// of C++.
double fromBits(uint64_t u) {
  double v = 0.0;
  // Relies on double being as wide as uint64_t, 8 bytes, as IEEE 754 doubles are; sizeof v then
  // covers the whole of u.
  std::memcpy(&v, &u, sizeof v);
  return v;
}

} // namespace

// Each shape's grid is built once, then the three interpolators are asked at every query point and
// compared with the entry of the same index. That makes 2 shapes times 24 points times 9
// components, or 432 bit comparisons, plus 96 of flags. There is no tolerance, so a change that is
// meant to alter results, even in the last bit, needs new patterns along with it.
TEST(fieldBits, interpolatorsKeepEveryBit) {
  // Indexed by the same c as values and bits. Reordering one means reordering all three, or a
  // failure names the wrong component.
  const char* names[9] = {"field x",   "field y",    "field z",    "current x", "current y",
                          "current z", "tricubic x", "tricubic y", "tricubic z"};
  // The bound is the number of shapes and of pinned lists. A third shape needs its own list at the
  // same position and a bound of 3, otherwise it is not tested.
  for (size_t s = 0; s < 2; s++) {
    // A folder for each shape, so anything precompute might leave there for the first grid cannot
    // be picked up for the second.
    tempFolder folder;
    // The current, the derivative tables and the weights must be in place before the first query,
    // and buildGrid fills them in that order after sampling the field. The pins therefore cover
    // these steps as well as the interpolation itself.
    vecField grid                   = fieldBits::buildGrid(fieldBits::shapes[s], folder);
    // Points 0 to 9 are hand-picked, 10 to 23 generated. For the first shape point 0 is (1.37,
    // 2.21, 3.05) in grid units, so x = -1.3 + 1.37 * 0.3 = -0.889, y = 0.7 + 2.21 * 0.45 = 1.6945
    // and z = 2.1 + 3.05 * 0.35 = 3.1675. The generator state runs on from axis to axis and point
    // to point, so adding or dropping one draw changes every later point and outdates its pins.
    const std::vector<point> points = fieldBits::queryPoints(fieldBits::shapes[s]);
    // 10 + 14 points must meet 24 entries. A mismatch has to end the test, since the loop below
    // uses the point's number as index and would run past a shorter list; a longer one would leave
    // entries unchecked.
    ASSERT_EQ(points.size(), pinned[s].size());
    interpolate at;
    // The hand-picked points fall differently on the two shapes. The first has upper limits (5, 4,
    // 6) in grid units, and only point 9, at x = 5.01, lies outside. The second has (1, 3, 2):
    // points 0, 8 and 9 are too far along x, points 1 and 4 along z, and so is point 7, at z =
    // 2.000003. Those six are its entries with true flags. Generated points are scaled by the
    // upper limits, so they stay inside.
    for (size_t q = 0; q < points.size(); q++) {
      point p                = points[q];
      // Both flags start at false for every point, so an expected true can only come from the call
      // itself and not from an earlier outside point.
      bool fieldOutside      = false;
      bool tricubicOutside   = false;
      const point field      = at.getField(p, fieldOutside, grid);
      const point current    = at.current(p, grid);
      const point tricubic   = at.getFieldTricubic(p, tricubicOutside, grid);
      // The order must stay that of pinnedValues::bits. It also helps to read a failure: one
      // limited to c = 6 to 8 may come from a different pow in the C library, while the field and
      // the current do not depend on it.
      const double values[9] = {field.getX(),    field.getY(),    field.getZ(),
                                current.getX(),  current.getY(),  current.getZ(),
                                tricubic.getX(), tricubic.getY(), tricubic.getZ()};
      // Points 2 and 3 of the first shape, (0.4, 0.25, 0.9) and (0, 0, 0) in grid units, have the
      // same nine patterns, while in the second shape they differ. After a change to how the first
      // cell is treated, look at these entries.
      const pinnedValues& e  = pinned[s][q];
      // From here on the checks are EXPECT, so one run lists every value that differs. That shows
      // whether a change touched a single component, one kind of point or everything.
      EXPECT_EQ(fieldOutside, e.fieldOutside) << "shape " << s << " point " << q;
      EXPECT_EQ(tricubicOutside, e.tricubicOutside) << "shape " << s << " point " << q;
      for (int c = 0; c < 9; c++) {
        // Comparing patterns makes +0.0 and -0.0 different, although == calls them equal. The pins
        // of outside points are positive zeros, so an interpolator that returned -0.0 there would
        // fail.
        EXPECT_TRUE(sameBits(fromBits(e.bits[c]), values[c]))
            << "shape " << s << " point " << q << " " << names[c] << ": expected "
            << describeDouble(fromBits(e.bits[c])) << ", got " << describeDouble(values[c]);
      }
    }
  }
}
