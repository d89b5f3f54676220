#!/usr/bin/env bash
# A real browser on the admins' pages: headless Chromium opens the report list and one report of the
# reference server over HTTPS on loopback (trusting a throwaway CA through an NSS database of its
# own, never skipping verification) and must show the player's markup as text; a report with findings
# of every kind must show the same three counts as the program, its findings by colour and kind, a
# timeline newest first that filters, and a CSV of it a spreadsheet cannot run.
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
grep -qF 'Нарушения: 1<' <<< "$page" || { echo "the ban is not counted:"; echo "$page"; exit 1; }

answer=$(curl -sS --cacert "$work/pki/ca.pem" -H 'Content-Type: application/json' --data-binary @- "$base/report" <<'REPORT'
{"format": "vigilor-report/1", "machine": "PC", "user": "player", "events": [
 {"type": "scan", "time": "2026-12-07T10:00:00Z", "findings": [
   {"kind": "rule", "level": 1, "description": "Чит", "target": "C:\\Games\\<script>cheat.exe"},
   {"kind": "rule", "level": 0, "description": "Оверлей", "target": "C:\\Tools\\overlay.exe"},
   {"kind": "search_term", "term": "=cmd|' /C calc'!A0", "browser": "Chrome", "profile": "Default"},
   {"kind": "signature", "level": 1, "description": "Внедрение", "rule": "Cheat_X", "target": "game.exe", "pid": 1234},
   {"kind": "signature", "level": 1, "error": "timeout", "target": "big.bin"},
   {"kind": "unreadable", "target": "C:\\locked", "reason": "Отказано в доступе"},
   {"kind": "hidden_window", "level": 1, "description": "Окно скрыто от записи экрана",
    "target": "<i>menu</i> (menu.exe, PID 77)", "title": "<i>menu</i>", "image": "menu.exe", "pid": 77}]},
 {"type": "traces", "time": "2026-12-07T10:05:00Z", "signs": ["Журнал очищен"], "notices": ["Служба SysMain не запущена"],
  "unreadable": [], "not_read": ["Amcache: отказано"], "rows": [
   {"time": "2026-12-06T21:00:00Z", "path": "C:\\Users\\p\\Downloads\\<b>loader</b>.exe", "source": "Prefetch",
    "state": "deleted", "rule": "Чит, \"загрузчик\"", "level": 1, "sha256": "aa11", "medium": "removable"},
   {"time": "2026-12-05T08:00:00Z", "path": "C:\\Tools\\overlay.exe", "source": "BAM", "state": "present",
    "rule": "Оверлей", "level": 0, "sha256": ""},
   {"time": "2026-12-07T12:30:00+03:00", "path": "C:\\Windows\\notepad.exe", "source": "Prefetch", "state": "present",
    "sha256": ""},
   {"time": null, "path": "C:\\Games\\game.exe", "source": "Amcache", "state": "present", "sha256": "",
    "sha1": "bb22", "time_kind": "recorded"}]},
 {"type": "drivers", "time": "2026-12-07T10:06:00Z", "lines": [
   {"level": "red", "text": "Драйвер из списка вредоносных: evil.sys"},
   {"level": "orange", "text": "Список блокировки уязвимых драйверов выключен"},
   {"level": "not_read", "text": "Нет прав на чтение служб"},
   {"level": "fact", "text": "Защита целостности памяти: выключена"}],
  "findings": [{"kind": "driver", "name": "evil", "path": "C:\\Windows\\evil.sys", "state": "loaded",
                "sha256": "cc33", "list": "evil (malicious)", "level": "red"}]},
 {"type": "account", "time": "2026-12-07T10:07:00Z", "steam_id": "76561198000000002", "persona_name": "p",
  "looked_up": true, "vac": true},
 {"type": "account", "time": "2026-12-07T10:07:00Z", "steam_id": "76561198000000003", "persona_name": "q",
  "looked_up": false},
 {"type": "accounts", "time": "2026-12-07T10:07:00Z", "not_read": "loginusers.vdf: повреждён"},
 {"type": "whole_check", "time": "2026-12-07T10:08:00Z", "violations": 1, "attention": 0, "not_checked": 0,
  "cancelled_at": "2 из 4: следы запуска"}]}
REPORT
)
id=$(sed -E 's/.*"id":"([0-9A-Z-]+)".*/\1/' <<< "$answer")
[ -n "$id" ] || { echo "no report id in: $answer"; exit 1; }

# The part of a page between an element's opening with this id and the section's end.
section() { sed -n "/<section id=\"$1\">/,/<\/section>/p"; }
expect() { grep -qF -- "$2" <<< "$1" || { echo "missing: $2"; echo "$1"; exit 1; }; }

page=$(browse "/admin/reports/$id")
for count in 'Нарушения: 7<' 'Требует внимания: 5<' 'Не проверено: 6<' 'насчитала: нарушения 1, требует внимания 0' \
             'отменена на шаге 2 из 4: следы запуска'; do expect "$page" "$count"; done
red=$(section red <<< "$page")
for group in 'Запрещённые программы: 1' 'Сигнатуры: 1' 'Окна, скрытые от записи экрана: 1' 'Следы запуска: 1' \
             'Признаки сокрытия следов: 1' 'Драйверы: 1' 'Аккаунты: 1' 'C:\Windows\evil.sys' 'evil (malicious)' \
             '&lt;b&gt;loader&lt;/b&gt;' '&lt;i&gt;menu&lt;/i&gt;' 'aa11'; do expect "$red" "$group"; done
if grep -qF 'PID 77)' <<< "$(sed 's/PID 77)//' <<< "$red")"; then echo "a window's process named twice"; exit 1; fi
if grep -qF 'overlay' <<< "$red"; then echo "an orange finding among the red ones"; exit 1; fi
expect "$(section orange <<< "$page")" 'Поисковые запросы: 1'
expect "$(section not-read <<< "$page")" 'Аккаунты: 2'
if grep -qE '<(script|b|i)>' <<< "$page"; then echo "the player's markup rendered"; exit 1; fi

# Newest first, the zone applied (12:30+03:00 is 09:30 UTC), the row without a time last.
times=$(section timeline <<< "$page" | grep -oE '<td class="time">[^<]*' | sed 's/.*>//')
[ "$(head -1 <<< "$times")" = "2026-12-07 10:07:00" ] && [ "$(tail -1 <<< "$times")" = "—" ] &&
    [ "$(grep -v — <<< "$times")" = "$(grep -v — <<< "$times" | sort -r)" ] && grep -qx '2026-12-07 09:30:00' <<< "$times" ||
    { echo "the timeline is out of order:"; echo "$times"; exit 1; }

filtered=$(browse "/admin/reports/$id?source=Prefetch&colour=red")
timeline=$(section timeline <<< "$filtered")
expect "$timeline" 'Строк: 1 '
expect "$timeline" 'loader'
if grep -qF 'notepad' <<< "$timeline"; then echo "the filter let an unmarked row through"; exit 1; fi
expect "$timeline" '<option value="Prefetch" selected="">'

csv_path=$(grep -oE 'id="csv" href="[^"]*"' <<< "$filtered" | sed -E 's/.*href="//; s/"$//; s/&amp;/\&/g')
[ "$csv_path" = "/admin/reports/$id.csv?source=Prefetch&colour=red" ] || { echo "CSV link: $csv_path"; exit 1; }
curl -sS --cacert "$work/pki/ca.pem" -u admin:br0wser-token-for-the-test -D "$work/csv.headers" "$base$csv_path" > "$work/red.csv"
grep -qi '^content-disposition: attachment; filename="vigilor-' "$work/csv.headers" || { cat "$work/csv.headers"; exit 1; }
printf '\xEF\xBB\xBFtime_utc,source,program,state,rule,medium,digest\r\n2026-12-06 21:00:00,Prefetch,C:\\Users\\p\\Downloads\\<b>loader</b>.exe,удалён,"Чит, ""загрузчик""",съёмный,aa11\r\n' > "$work/expected.csv"
cmp "$work/expected.csv" "$work/red.csv" || { echo "the CSV differs:"; cat -A "$work/red.csv"; exit 1; }
curl -sS --cacert "$work/pki/ca.pem" -u admin:br0wser-token-for-the-test "$base/admin/reports/$id.csv" > "$work/all.csv"
[ "$(wc -l < "$work/all.csv")" -eq $(($(wc -l <<< "$times") + 1)) ] || { echo "the CSV lacks rows:"; cat "$work/all.csv"; exit 1; }
grep -qF ",'=cmd|' /C calc'!A0," "$work/all.csv" || { echo "a formula reached the CSV:"; cat "$work/all.csv"; exit 1; }
echo "the browser shows reports with the player's markup as text, the result, the timeline and its CSV"
