#!/bin/bash
# Installs the Debian packages the build and the tests need, when missing.
# Each family lists its packages, one a line, in tools/packages/NAME.list.
set -e
cd "$(dirname "$0")"
PKGS=$(cat packages/*.list | sed 's/#.*//' | tr -s ' \n' ' ')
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
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq $missing >/dev/null
fi
