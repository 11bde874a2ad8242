"""setuptools commands that build twistmap._core with the project's CMake (the twistmapCore
target, TWIST_BUILD_PYTHON=ON) and put it into the package, and mark the wheel as platform
specific. Named in pyproject.toml; not part of the installed package."""

import glob
import os
import shutil
import sys

from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without a wheel (setup.py install)
    bdist_wheel = None

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))


class BuildWithCMake(build_py):
    """build_py, then the compiled module built by CMake and copied beside the sources."""

    def run(self):
        super().run()
        build = os.path.abspath(os.path.join(self.get_finalized_command("build").build_temp,
                                             "cmake"))
        configure = ["cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTWIST_BUILD_PYTHON=ON", "-DTWIST_BUILD_TESTS=OFF",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        self.spawn(configure)
        self.spawn(["cmake", "--build", build, "--target", "twistmapCore", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "twistmap", "_core*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build left %d modules, not one: %s" % (len(built), built))
        target = os.path.join(self.build_lib, "twistmap")
        os.makedirs(target, exist_ok=True)
        shutil.copy2(built[0], target)


if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this interpreter and platform: it holds a compiled module."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False
else:
    PlatformWheel = None
