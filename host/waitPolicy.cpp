// How the OpenMP threads of a program wait between its parallel steps. Left to itself the runtime
// lets a waiting thread spin for a long while before it sleeps (libgomp some 300,000 rounds,
// about a millisecond, at every barrier and between regions); on a shared machine those spinning
// threads take cores from other processes and from this program's own threads, and a step that
// waits for a preempted thread spins longer still. A program linked with this file has its
// threads sleep as soon as they wait (OMP_WAIT_POLICY=passive), unless its environment already
// says how to wait (OMP_WAIT_POLICY, GOMP_SPINCOUNT, KMP_BLOCKTIME). The cost is a wake-up per
// parallel step, some microseconds.
//
// The runtime reads its environment once, when it is loaded, before main and before the
// constructors of the program: so the setting is made from the program's pre-initialisation
// array, which the dynamic loader runs before the constructors of any library. Only an
// executable has such an array, so this file is linked into the programs and the benchmarks,
// never into a library (the Python package sets the same variable before it loads its module).
#include <cstdlib>

namespace {

void waitPassively(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr &&
      std::getenv("KMP_BLOCKTIME") == nullptr) {
    ::setenv("OMP_WAIT_POLICY", "passive", 0);
  }
}

} // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const twistWaitPolicy)(int, char**, char**) = &waitPassively;
