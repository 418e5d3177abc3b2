#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-exec.sh PREFIX PROGRAM [ARGS...]
source "$(dirname "$0")/wine-env.sh" "$1"
shift
exec wine "$@"
