# The compiler cache of the test command's own builds (build/, the sanitizers', the fuzzers', the
# other processors' and the Windows suite's), so that a new commit recompiles only what it changed,
# in any clone: ccache, kept in the cache outside the clone. Never a package's build, which builds
# as Debian's build daemons build it and whose reproducibility is checked.
# Sourced; `compiler_cache DIR` (a folder of its own for each root, which has its own ccache)
# installs ccache when missing, exports its settings (CCACHE_ENV names them, for a root's ROOT_ENV)
# and sets CCACHE_CMAKE to the arguments that give CMake the cache.
# Paths under the project's root are hashed relative to it and the working directory not at all, so
# that clones at other paths share the cache: a -g build's debug information may then name the
# clone that first compiled a file.
compiler_cache() {  # DIR
  local project
  project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bash "$project/scripts/install-deps.sh" ccache >&2
  mkdir -p "$1"
  export CCACHE_DIR=$1 CCACHE_BASEDIR=$project CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=6G
  # Qt's test library puts the target's folders, the clone's paths, on every test file's compile
  # line, for QFINDTESTDATA: left out of the hash, since the tests find their files through
  # TestData() and never use it (were one to, another clone's path could reach its object).
  export CCACHE_IGNOREOPTIONS='-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*'
  CCACHE_ENV=(CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE CCACHE_IGNOREOPTIONS)
  CCACHE_CMAKE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
