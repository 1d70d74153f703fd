#!/usr/bin/env bash
# The whole road on one machine: a private cupsd with a file-backed default queue, a private
# Dovecot (POP3) and SMTP server with a throwaway certificate, a kovel.ini pointing at them, and
# the tool in a real window. Everything started here stops when the tool ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh run
scripts/build.sh app

demo=$top/demo
pc=pc@example.test
phone=taro..yamada.@docomo.ne.jp
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# The servers' files of an earlier demo belong to root.
[ -e "$demo" ] && "${sudo[@]}" rm -rf "$demo"
mkdir -p "$demo/servers"
chmod 0755 "$demo" "$demo/servers"
# cupsd and Dovecot change to their own users, so the servers run as root; the tool does not.
coproc HARNESS { exec "${sudo[@]}" /usr/bin/python3 "$top/tests/support/testenv.py" --dir "$demo/servers" \
    --cups --mail --user "$pc=pc-secret" --user "$phone=phone-secret"; }
harness_pid=$HARNESS_PID
stop() {
    { echo quit >&"${HARNESS[1]}"; } 2>/dev/null || true
    wait "$harness_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
read -r -t 60 ready <&"${HARNESS[0]}" || { echo "The demo servers did not start." >&2; exit 1; }
[ "$ready" = ready ] || { echo "The demo servers did not start: $ready" >&2; exit 1; }

env_json=$demo/servers/env.json
field() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$env_json" "$1"; }
cups_socket=$(field cups_socket)
printf '%s\r\n' "pop3s://localhost:$(field pop3s_port)" "localhost:$(field smtp_port)" "$pc" "pc-secret" "$phone" \
    > "$demo/kovel.ini"
cat > "$demo/print-test-page.sh" <<EOS
#!/bin/sh
# Prints a small text job to the demo's default queue.
echo "Vantrel demo page \$(date)" | lp -h "$cups_socket"
EOS
chmod +x "$demo/print-test-page.sh"

if [ -z "${DISPLAY:-}" ]; then
    Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:77
    echo "No display: the window runs in Xvfb on :77."
fi

cat <<MSG
The demo is running in $demo
  default printer : $(field printer)   (jobs are written to $(field printer_output))
  PC account      : $pc   (POP3S port $(field pop3s_port), SMTP submission port $(field smtp_port))
  phone           : $phone
Press 「一　時　停　止」, then print with  $demo/print-test-page.sh  and watch  lpstat -h $cups_socket -o
Reply as the phone with  scripts/phone-reply.sh ; within ten seconds the queue resumes and the job prints.
Close the window to stop everything.
MSG

cd "$demo"
CUPS_SERVER=$cups_socket SSL_CERT_FILE=$(field ca_file) "$top/build-app/vantrel"
