#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Quick and quiet when all are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ git python3
  ccache lld                           # repeated builds: the shared compiler cache and the fast linker
  clang-14 libclang-rt-14-dev          # the asan preset, later fuzz targets
  libgtest-dev libgmock-dev            # unit tests
  libbenchmark-dev                     # bench/
  rapidjson-dev                        # header-only: the JSON scanner's yardstick in bench/, the simulated CoreAudio devices' description
  libconcurrentqueue-dev               # lock-free queues between the audio thread and the others
  sox libsndfile1-dev sndfile-programs # wave files checked against real tools; libsndfile in tests and bench only
  libkissfft-dev                       # the real FFT behind platform/ipp's FFT calls and the wavetable data
  python3-numpy python3-scipy          # DSP tests that compare with numpy and scipy models
  jackd2 libjack-jackd2-dev            # a real JACK server for the JACK device's tests; its headers (the engine loads libjack at run time)
  ableton-link-dev libasio-dev         # header-only: the Link session the transport follows, and its networking
  ableton-link-utils                   # LinkHut, the terminal Link peer (a JACK client) of the Link tests
  llvm-14-dev                          # the Quench JIT: libLLVM-14, its headers and the llvm-14 tools (llvm-config-14, lli-14)
  dpf-plugins-vst                      # real VST 2 plug-ins that the VST 2 tests load beside their own test plug-in
  librubberband-dev pkgconf            # the time-stretch kit of platform/elastique over Rubber Band, found through pkg-config
  xvfb libx11-dev                      # plug-in editor windows on X11 (platform/appkit), tested on a real X server
)

missing=()
for package in "${PACKAGES[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]]; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

asRoot=()
if [[ "$(id -u)" -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup.sh: missing packages ${missing[*]}; run as root or install sudo" >&2
    exit 1
  fi
  asRoot=(sudo)
fi
echo "setup.sh: installing ${missing[*]}"
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
