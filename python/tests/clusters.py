"""A dask.distributed cluster for the tests: in this process (processes=False, in-process
transport) or as local worker processes on 127.0.0.1 only, with the whole test bounded in time and
the cluster closed on the way out."""
import contextlib
import signal

import pytest


@contextlib.contextmanager
def loopback_cluster(workers, threads=1, seconds=180, processes=False):
    """Yields a Client of a cluster of ``workers`` workers of ``threads`` threads each; the body
    fails with TimeoutError after ``seconds``."""
    pytest.importorskip("distributed")
    from distributed import Client, LocalCluster

    def expired(signum, frame):
        raise TimeoutError("the cluster test ran past its %d s" % seconds)

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        if processes:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                                   host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                   silence_logs=40)
        else:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=threads,
                                   processes=False, dashboard_address=None, silence_logs=40)
        with cluster, Client(cluster) as client:
            yield client
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
