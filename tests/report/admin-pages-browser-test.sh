#!/usr/bin/env bash
# A real browser on the admins' pages: headless Chromium opens the report list and one report of the
# reference server over HTTPS on loopback (trusting a throwaway CA through an NSS database of its
# own, never skipping verification) and must show the player's markup as text.
#   admin-pages-browser-test.sh SERVER MAKE_PKI
set -euo pipefail
server=$1
make_pki=$2
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$make_pki" "$work/pki"
mkdir -p "$work/home/.pki/nssdb" "$work/content"
certutil -N -d "sql:$work/home/.pki/nssdb" --empty-password
certutil -A -d "sql:$work/home/.pki/nssdb" -n vigilor-test -t "C,," -i "$work/pki/ca.pem"
printf 'br0wser-token-for-the-test\n' > "$work/token"

for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    "$server" --content "$work/content" --cert "$work/pki/server.pem" --key "$work/pki/server.key" --port "$port" \
        --admin-token-file "$work/token" > "$work/server.log" 2>&1 &
    server_pid=$!
    sleep 0.3
    kill -0 "$server_pid" 2>/dev/null && break
    server_pid=
done
[ -n "$server_pid" ] || { echo "the server did not start"; cat "$work/server.log"; exit 1; }
base="https://127.0.0.1:$port"

answer=$(curl -sS --cacert "$work/pki/ca.pem" -H 'Content-Type: application/json' --data-binary @- "$base/report" <<'REPORT'
{"format": "vigilor-report/1", "machine": "<b>PC</b>", "user": "player",
 "events": [{"type": "account", "time": "2026-12-07T10:00:00Z", "steam_id": "76561198000000001",
             "persona_name": "<img src=x onerror=alert(1)>", "looked_up": true, "vac": true}]}
REPORT
)
id=$(sed -E 's/.*"id":"([0-9A-Z-]+)".*/\1/' <<< "$answer")
[ -n "$id" ] || { echo "no report id in: $answer"; exit 1; }

browse() {
    # As root Chromium runs only without its sandbox; the profile and NSS database are the test's own.
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
    HOME="$work/home" timeout 120 chromium --headless "${sandbox[@]}" --disable-gpu --user-data-dir="$work/profile" \
        --dump-dom "https://admin:br0wser-token-for-the-test@127.0.0.1:$port$1" 2> "$work/chromium.log"
}

list=$(browse /admin/reports)
grep -q ">$id</a>" <<< "$list" || { echo "the list does not show $id:"; echo "$list"; exit 1; }
grep -qF '&lt;b&gt;PC&lt;/b&gt;' <<< "$list" || { echo "machine markup not shown as text:"; echo "$list"; exit 1; }
if grep -qF '<b>PC' <<< "$list"; then echo "machine markup rendered"; exit 1; fi

page=$(browse "/admin/reports/$id")
grep -qF '&lt;img src=x onerror=alert(1)&gt;' <<< "$page" || { echo "persona markup not shown as text:"; echo "$page"; exit 1; }
if grep -qF '<img' <<< "$page"; then echo "persona markup rendered"; exit 1; fi
grep -qF '[VAC]' <<< "$page" || { echo "the ban is not shown:"; echo "$page"; exit 1; }
echo "the browser shows report $id with the player's markup as text"
