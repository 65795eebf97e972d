#!/usr/bin/env bash
# The core group: CRC-32, the index, the folder scanner. Each piece lives in core.d/.
set -euo pipefail
cd "$(dirname "$0")/../.."
for part in bench/groups/core.d/*.sh; do
  [ -e "$part" ] || continue
  bash "$part"
done
