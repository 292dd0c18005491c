# shellcheck shell=bash
# shellcheck disable=SC2154  # probe_exe is the sourcing script's
# The probe (padwise_probe.exe) run once under Wine, its answer without Windows' line ends.
# Sourced by the Windows test scripts.

probe() { wine "$probe_exe" "$@" | tr -d '\r'; }
