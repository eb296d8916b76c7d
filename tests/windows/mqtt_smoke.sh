#!/bin/sh
# The cross-built libmosquitto under Wine against a real broker:
#   mqtt_smoke.sh SMOKE.exe WINE-RUN DLLDIR...
# SMOKE.exe goes into a folder of its own with the DLLs it needs collected
# from the DLLDIRs as the zip's are, and must pass the zip's imports check.
# Then, from that folder alone, it publishes to a mosquitto on 127.0.0.1 that
# this script starts, once in the clear and once over TLS with a certificate
# authority made here; mosquitto_sub must receive both. Over TLS against
# another authority it must be refused, and nothing of it arrive.
set -eu
smoke=$1 wine_run=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
imports="$here/../../scripts/pe-imports.sh"

tmp=$(mktemp -d)
broker="" sub=""
cleanup() {
    for p in $broker $sub; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "mqtt_smoke: $*" >&2
    [ ! -f "$tmp/broker.log" ] || sed 's/^/  broker: /' "$tmp/broker.log" >&2
    exit 1
}
# Waits up to 20 s (far longer than a busy machine needs) for a line in a file.
wait_for_line() {
    tries=0
    until grep -q "$2" "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || return 1
        sleep 0.1
    done
}
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }

mkdir "$tmp/app"
cp "$smoke" "$tmp/app/"
"$imports" collect "$tmp/app" "$@"
"$imports" check "$tmp/app"
exe="$tmp/app/$(basename "$smoke")"

# The broker's authority and certificate, for 127.0.0.1, and an authority
# that signed nothing of the broker's.
cd "$tmp"
echo "subjectAltName=IP:127.0.0.1" >san.ext
{
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quindrel smoke CA" \
        -keyout ca.key -out ca.pem &&
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another CA" \
            -keyout other.key -out other.pem &&
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
            -keyout server.key -out server.csr &&
        openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
            -extfile san.ext -out server.pem
} >openssl.log 2>&1 || { cat openssl.log >&2; fail "openssl could not make the certificates"; }

# Two listeners, on ports nothing else has taken: a few tries at random ones.
attempt=0
while :; do
    attempt=$((attempt + 1))
    [ $attempt -le 5 ] || fail "mosquitto would not start"
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 20000))
    tls_port=$((port + 20000))
    rm -f broker.log
    # As root it would drop to a user that cannot read the key.
    cat >broker.conf <<EOF
user $(id -un)
persistence false
allow_anonymous true
log_dest file $tmp/broker.log
log_type error
log_type warning
log_type notice
log_type information
log_type subscribe
listener $port 127.0.0.1
listener $tls_port 127.0.0.1
cafile $tmp/ca.pem
certfile $tmp/server.pem
keyfile $tmp/server.key
EOF
    mosquitto -c broker.conf >/dev/null 2>&1 &
    broker=$!
    tries=0
    while kill -0 "$broker" 2>/dev/null && ! grep -q " running" broker.log 2>/dev/null &&
        [ $tries -lt 200 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    grep -q " running" broker.log 2>/dev/null && break
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
done

# Two messages and no more, within the patience.
mosquitto_sub -h 127.0.0.1 -p "$port" -i smoke-sub -q 1 -v -t 'smoke/#' -C 2 -W 60 >received &
sub=$!
wait_for_line broker.log "smoke-sub 1 smoke/#" || fail "mosquitto_sub did not subscribe"

# Only the DLLs beside the program: nothing on WINEPATH.
smoke() { QUINDREL_WINE_DLL_DIRS="" "$wine_run" "$exe" 127.0.0.1 "$@"; }
smoke "$port" smoke/plain "in the clear" || fail "the publish in the clear failed"
if smoke "$tls_port" smoke/other "unchecked" "$(winpath "$tmp/other.pem")" 2>refused.txt; then
    fail "TLS against another authority was not refused"
fi
grep -q "certificate verify failed" refused.txt ||
    { cat refused.txt >&2; fail "the refusal was not the certificate's"; }
smoke "$tls_port" smoke/tls "over TLS" "$(winpath "$tmp/ca.pem")" || fail "the publish over TLS failed"

wait "$sub" || fail "mosquitto_sub ended with $? after: $(cat received)"
sub=""
printf 'smoke/plain in the clear\nsmoke/tls over TLS\n' >expected
cmp -s expected received || { diff expected received >&2; fail "mosquitto_sub received something else"; }
echo "mqtt_smoke: both messages arrived; TLS against another authority was refused"
