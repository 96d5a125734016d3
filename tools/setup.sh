#!/bin/bash
# Installs the Debian packages the build and the tests need, when missing.
set -e
PKGS="g++ cmake make bison python3 python3-numpy python3-scipy libgtest-dev libgmock-dev
      libbenchmark-dev libjpeg62-turbo-dev libtirpc-dev libreadline-dev pkg-config"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "oriel setup: missing packages:$missing (run as root to install them)" >&2
        exit 1
    fi
    echo "oriel setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $missing >/dev/null
fi
