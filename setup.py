# Builds the module orin for pip: the libraries and the module through scripts/build.sh (CMake),
# installed into a staging folder and copied into the wheel as
#   orin.<abi>.so        the module, whose run path is $ORIGIN/orin.libs
#   orin.libs/           the runtime, the component servers and their list (orin.libs/orin/modules),
#                        so that the runtime registers the servers the first time a class is asked for
# Needs Debian's cmake, a C++20 compiler, pybind11-dev and the -dev packages scripts/install-deps.sh
# names.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def project_version():
    text = (HERE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\w+\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        stage = Path(self.build_temp).resolve() / "stage"
        env = dict(os.environ, BUILD_DIR=str(build), BUILD_TYPE="Release",
                   TARGETS="orin_python orinpeer orincore orindict")
        subprocess.run(["bash", str(HERE / "scripts" / "build.sh"),
                        "-DORIN_BUILD_APP=OFF", "-DORIN_BUILD_BENCH=OFF", "-DORIN_BUILD_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DCMAKE_INSTALL_PREFIX={stage}", "-DCMAKE_INSTALL_LIBDIR=orin.libs",
                        "-DORIN_INSTALL_PYTHONDIR=."],
                       cwd=HERE, env=env, check=True)
        if stage.exists():
            shutil.rmtree(stage)
        for component in ("Runtime", "Python"):
            subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage), "--component", component],
                           check=True)

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(next(stage.glob("orin.*.so")), target)
        shutil.copy2(stage / "orin.pyi", target.parent / "orin.pyi")  # the type stub, for editors
        # A wheel holds no symbolic links: each library goes in once, under the name the loader
        # asks for (its SONAME), which is the link's name.
        libs = target.parent / "orin.libs"
        if libs.exists():
            shutil.rmtree(libs)
        (libs / "orin").mkdir(parents=True)
        shutil.copy2(stage / "orin.libs" / "orin" / "modules", libs / "orin" / "modules")
        for entry in (stage / "orin.libs").iterdir():
            if entry.is_symlink():
                shutil.copy2(entry.resolve(), libs / entry.name)


setup(
    version=project_version(),
    # The module is the only thing installed: no Python packages to discover in the tree.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("orin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
