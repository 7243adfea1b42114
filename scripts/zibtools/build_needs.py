"""What building the check programs needs, found where CMake finds it, and how to get what is
missing: with apt where there is apt, otherwise a line that says what to install.

check-zib needs a C++ compiler, CMake, Ninja, GoogleTest and nlohmann-json (python3 is running it).
Whether each is there is told by looking where CMake looks (PATH for the commands, the package
folders of the usual prefixes and CMAKE_PREFIX_PATH for the packages), never by asking dpkg, so
that a machine without Debian's tools, or with the packages built by hand, is read right."""

import glob
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

MINIMUM_CMAKE = (3, 25)
PREFIXES = ["/usr/local", "/usr", "/opt/homebrew", "/opt/local"]


@dataclass
class Need:
    description: str
    debian_package: str
    homebrew_formula: str


def _prefixes():
    listed = [p for p in os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) if p]
    return listed + PREFIXES


def _package_config_found(package, config_file):
    """A package configuration file where find_package looks for one under each prefix."""
    patterns = [
        f"lib/cmake/{package}",
        f"lib/*/cmake/{package}",
        f"lib64/cmake/{package}",
        f"share/cmake/{package}",
        f"share/{package}/cmake",
        f"share/{package}",
    ]
    for prefix in _prefixes():
        for pattern in patterns:
            if any(
                Path(folder, config_file).is_file()
                for folder in glob.glob(os.path.join(prefix, pattern))
            ):
                return True
    return False


def _googletest_found():
    # FindGTest takes the package configuration, else the header and the library.
    if _package_config_found("GTest", "GTestConfig.cmake"):
        return True
    for prefix in _prefixes():
        header = Path(prefix, "include", "gtest", "gtest.h").is_file()
        library = glob.glob(os.path.join(prefix, "lib*", "libgtest.*")) or glob.glob(
            os.path.join(prefix, "lib", "*", "libgtest.*")
        )
        if header and library:
            return True
    return False


def _cmake_found():
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    version = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+)\.(\d+)", version)
    return found is not None and (int(found[1]), int(found[2])) >= MINIMUM_CMAKE


def _compiler_found():
    # CMake takes CXX when it is set, else the first of these on PATH.
    wanted = os.environ.get("CXX")
    if wanted:
        return shutil.which(wanted.split()[0]) is not None
    return any(shutil.which(name) for name in ("c++", "g++", "clang++"))


NEEDS = [
    (Need("a C++ compiler", "g++", ""), _compiler_found),
    (Need("CMake 3.25 or later", "cmake", "cmake"), _cmake_found),
    (
        Need("Ninja", "ninja-build", "ninja"),
        lambda: any(shutil.which(name) for name in ("ninja", "ninja-build")),
    ),
    (Need("GoogleTest", "libgtest-dev", "googletest"), _googletest_found),
    (
        Need("nlohmann-json", "nlohmann-json3-dev", "nlohmann-json"),
        lambda: _package_config_found("nlohmann_json", "nlohmann_jsonConfig.cmake"),
    ),
]


def missing_needs():
    return [need for need, found in NEEDS if not found()]


def install_line(missing):
    """One line that says what to install, on Debian and with Homebrew."""
    debian = " ".join(need.debian_package for need in missing)
    formulas = " ".join(need.homebrew_formula for need in missing if need.homebrew_formula)
    homebrew = f"; with Homebrew: brew install {formulas}" if formulas else ""
    compiler = (
        "; a C++ compiler from your system's developer tools"
        if any(not need.homebrew_formula for need in missing)
        else ""
    )
    return (
        f"missing {', '.join(need.description for need in missing)}; install them "
        f"(Debian: apt-get install {debian}{homebrew}{compiler}) and run again"
    )


def apt_install_command(missing):
    """The commands that install `missing` with apt, as root or through sudo; None when this
    machine has no apt, or the user can neither be root nor use sudo."""
    if shutil.which("apt-get") is None:
        return None
    if os.geteuid() == 0:
        as_root = []
    elif shutil.which("sudo") is not None:
        as_root = ["sudo"]
    else:
        return None
    packages = [need.debian_package for need in missing]
    return [
        [*as_root, "apt-get", "update", "-qq"],
        [
            *as_root,
            "env",
            "DEBIAN_FRONTEND=noninteractive",
            "apt-get",
            "install",
            "-y",
            "-qq",
            "--no-install-recommends",
            *packages,
        ],
    ]
