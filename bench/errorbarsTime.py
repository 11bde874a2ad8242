"""Wall time of twistmap.uncertainty on the shipped SHARP 6060 pair (335 x 200 pixels):
``realisations`` noisy realisations, each a DAVE4VM fit and the helicity sums, spread over
``threads`` threads (each realisation single-threaded). Not run by CTest.

    PYTHONPATH=build/dev/python:python /usr/bin/python3 bench/errorbarsTime.py \\
        [--method fft|exact] [--realisations 100] [--threads N] [--repetitions 3]
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = os.path.join(HERE, os.pardir, "examples", "sharp-6060",
                      "hmi.sharp_cea_720s.6060.%s_TAI")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--method", default="fft")
    parser.add_argument("--realisations", type=int, default=100)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--noise", type=float, nargs=3, default=(100.0, 100.0, 10.0),
                        metavar=("SX", "SY", "SZ"))
    args = parser.parse_args()
    import twistmap
    first, second = (twistmap.sharp.load(RECORD % stamp)
                     for stamp in ("20151030_000000", "20151030_001200"))
    times = []
    for _ in range(args.repetitions):
        start = time.perf_counter()
        result = twistmap.uncertainty(first, second, realisations=args.realisations,
                                      noise=tuple(args.noise), method=args.method,
                                      threads=args.threads)
        times.append(time.perf_counter() - start)
    cores = len(os.sched_getaffinity(0))
    print("%d realisations, %s sums, %s threads (%d cores): median %.2f s, range %.2f - %.2f s"
          " over %d runs" % (args.realisations, args.method, args.threads or cores, cores,
                             statistics.median(times), min(times), max(times), len(times)))
    print(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
