# Sourced by the Windows tools: runs Windows programs of the build under Wine, in a Wine prefix
# of the cache, finding the dependencies' DLLs, MinGW's runtime and Qt's plugins where they were
# built. Needs MORIVANE_WIN_CACHE set.
prefix="$MORIVANE_WIN_CACHE/prefix"
export WINEPREFIX="$MORIVANE_WIN_CACHE/wine"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs in a new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
mingw_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
# Wine's drive Z: is the build machine's root.
export WINEPATH="Z:$prefix/bin;Z:$mingw_runtime;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="$prefix/plugins"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
fi
