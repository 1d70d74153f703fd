#!/usr/bin/env bash
# Plays the phone in the local demo: reads the request from the phone's mailbox and replies to it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$top/tests/support/phone.py" --env "$top/demo/servers/env.json" \
    --phone 'taro..yamada.@docomo.ne.jp' --password phone-secret --reply "$@"
