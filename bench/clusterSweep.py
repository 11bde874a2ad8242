"""Times one dense exact sweep here and spread over a loopback dask cluster, and checks that the
records are the same doubles.

usage: PYTHONPATH=<build>/python:python /usr/bin/python3 bench/clusterSweep.py [N] [REPEATS]

A dense N x N grid (every footpoint admitted, the target rule): winding_maps on one worker of 15
threads and on 3 workers of 5 threads each (LocalCluster, worker processes on 127.0.0.1), against
the same sweep in this process on 15 threads. Prints the wall time of each run (the cluster's
includes scattering the inputs and gathering the records) and ns per pair and core.
"""
import sys
import time

import numpy as np

import twistmap


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    rng = np.random.default_rng(1)
    images = [rng.normal(size=(n, n)) for _ in range(6)]
    images[5] += 3.0  # every |b| well above the threshold: a dense sweep
    common = dict(spacing=0.36, threshold=0.0, method="exact", exclude="target")
    pairs = float(n * n) * float(n * n - 1)
    from distributed import Client, LocalCluster
    reference = None

    def report(label, seconds, cores):
        print("%-28s %8.2f s   %.3f ns per pair and core" % (label, seconds,
                                                            seconds * cores / pairs * 1e9))

    for k in range(repeats):
        start = time.perf_counter()
        local = twistmap.winding_maps(*images, threads=15, **common)
        report("here, 15 threads", time.perf_counter() - start, 15)
        reference = local.records
    for workers, threads in ((1, 15), (3, 5)):
        with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                          host="127.0.0.1", dashboard_address="127.0.0.1:0",
                          silence_logs=40) as cluster, Client(cluster) as client:
            for k in range(repeats):
                start = time.perf_counter()
                spread = twistmap.winding_maps(*images, client=client, **common)
                report("%d worker(s) x %d threads" % (workers, threads),
                       time.perf_counter() - start, workers * threads)
                assert spread.records.tobytes() == reference.tobytes()
    print("records the same doubles in every run")


if __name__ == "__main__":
    main()
