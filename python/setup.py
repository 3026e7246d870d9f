"""Builds darvolune._core with CMake on the repository that holds this folder (the
core library and the module, nothing downloaded): pip install ./python
--no-build-isolation. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default 4)."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "CMakeLists.txt").exists():
            raise RuntimeError("the darvolune sources are not beside {} (expected {})".format(HERE, ROOT))
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.check_call(
            [
                "cmake",
                "-S",
                str(ROOT),
                "-B",
                str(build),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DDARVOLUNE_PYTHON=ON",
                "-DDARVOLUNE_TESTS=OFF",
                "-DDARVOLUNE_BENCH=OFF",
                "-DPython_EXECUTABLE=" + sys.executable,
            ]
        )
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call(["cmake", "--build", str(build), "--target", "darvolune_python", "-j", jobs])
        built = sorted((build / "python" / "darvolune").glob("_core*" + os.path.splitext(target.name)[1]))
        if not built:
            raise RuntimeError("the build made no darvolune/_core module in {}".format(build))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


setup(ext_modules=[Extension("darvolune._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
