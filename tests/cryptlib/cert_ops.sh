#!/usr/bin/env bash
# The certificate operations through ambrel-crypt under Wine, against OpenSSL
# natively: what each writes the other reads, and what must be refused is.
# The user's own certificate comes from a ".pfx" imported into the prefix's
# store; the test CA is trusted there for the run.
# cert_ops.sh WINE_EXEC PREFIX AMBREL_CRYPT CERT_TRUST CERTS_DIR
set -euo pipefail
wine_exec=$1 prefix=$2 tool=$3 trust=$4 certs=$5
work=$(mktemp -d)
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
run() {
  local status=0
  "$wine_exec" "$prefix" "$tool" "$@" > "$work/stdout.last" 2> "$work/stderr.last" || status=$?
  tr -d '\r' < "$work/stderr.last" | grep -v '^wine: \|^NOTE: ' >> "$work/stderr" || true
  return $status
}
fail() { echo "cert_ops: $*" >&2; cat "$work/stderr" >&2 || true; exit 1; }
own=$(openssl x509 -in "$certs/own.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
expired=$(openssl x509 -in "$certs/expired.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
cleanup() {
  run remove-cert "$own" || true
  run remove-cert "$expired" || true
  "$wine_exec" "$prefix" "$trust" remove "$(win "$certs/ca.der")" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf 'test\n' > "$work/password"
for pfx in own expired; do
  run import-cert "$(win "$certs/$pfx.pfx")" --password-file "$(win "$work/password")" || fail "import of $pfx.pfx"
done
"$wine_exec" "$prefix" "$trust" add "$(win "$certs/ca.der")" 2> /dev/null || fail "the test CA is not trusted"
run certs || fail "certs"
grep -q "^$own  2045-01-01  own    sign,encrypt-to,decrypt  *CN=Ambrel Store Test own" "$work/stdout.last" ||
  fail "certs does not list the own certificate: $(cat "$work/stdout.last")"

d=$work/files
mkdir -p "$d"
content() { printf 'Grüße, line one\nand %s\n' "$1"; }
# OpenSSL's side.
ossl_verify() { openssl cms -verify -in "$1" -inform DER -CAfile "$certs/ca.pem" -out "$2" 2> /dev/null; }
ossl_decrypt() { openssl cms -decrypt -in "$1" -inform DER -recip "$certs/stranger.pem" -inkey "$certs/stranger.key" -out "$2"; }
ossl_sign() { openssl cms -sign -nodetach -binary -in "$1" -signer "$certs/$3.pem" -inkey "$certs/$3.key" "${@:4}" -out "$2"; }
same() { cmp -s "$1" "$2" || fail "$3: the content differs"; }

# Interop, both ways: case | what ours does, then what OpenSSL checks (or the reverse).
interop() {
  local name=$1 src=$d/$1.txt
  content "$name" > "$src"
  cp "$src" "$d/$name.expected"
  case $name in
    ours-sign)
      run sign "$(win "$src")" --plain || fail "$name: sign"
      ossl_verify "$src.sgn" "$d/$name.out" || fail "$name: openssl does not verify our .sgn"
      same "$d/$name.out" "$d/$name.expected" "$name" ;;
    openssl-sign)
      ossl_sign "$src" "$src.sgn" own -outform DER && rm "$src"
      run verify "$(win "$src.sgn")" --plain || fail "$name: ours does not verify openssl's signature"
      same "$src" "$d/$name.expected" "$name" ;;
    openssl-sign-pem-p7s)
      ossl_sign "$src" "$d/$name.p7s" own -outform PEM && rm "$src"
      run verify "$(win "$d/$name.p7s")" --plain || fail "$name: PEM armour not read"
      same "$d/$name" "$d/$name.expected" "$name" ;;
    ours-encrypt-two-recipients)
      run encrypt-cert "$(win "$src")" --plain --recipient "$(win "$certs/stranger.crt")" --recipient "$own" ||
        fail "$name: encrypt"
      ossl_decrypt "$src.crp" "$d/$name.out" || fail "$name: openssl cannot decrypt for the second recipient"
      same "$d/$name.out" "$d/$name.expected" "$name"
      rm "$src"
      run decrypt-cert "$(win "$src.crp")" --plain || fail "$name: we cannot decrypt our own"
      same "$src" "$d/$name.expected" "$name" ;;
    openssl-encrypt-smime-p7m)
      openssl cms -encrypt -aes256 -binary -in "$src" -out "$src.p7m" "$certs/own.pem" && rm "$src"
      run decrypt-cert "$(win "$src.p7m")" --plain || fail "$name: ours does not decrypt openssl's S/MIME"
      same "$src" "$d/$name.expected" "$name" ;;
    ours-pack)
      run pack-mail "$(win "$src")" --plain --recipient "$(win "$certs/stranger.cer")" --recipient "$own" ||
        fail "$name: pack"
      ossl_decrypt "$src.sme" "$d/$name.inner" || fail "$name: openssl cannot decrypt our .sme"
      ossl_verify "$d/$name.inner" "$d/$name.out" || fail "$name: openssl does not verify our .sme's signature"
      same "$d/$name.out" "$d/$name.expected" "$name" ;;
    openssl-pack)
      ossl_sign "$src" "$d/$name.inner" own -outform DER
      openssl cms -encrypt -aes256 -binary -in "$d/$name.inner" -outform DER -out "$src.sme" "$certs/own.pem"
      rm "$src"
      run unpack-mail "$(win "$src.sme")" --plain || fail "$name: ours does not unpack openssl's"
      same "$src" "$d/$name.expected" "$name" ;;
    openssl-pack-old-layout)
      openssl cms -encrypt -aes256 -binary -in "$src" -outform DER -out "$d/$name.inner" "$certs/own.pem"
      ossl_sign "$d/$name.inner" "$src.sme" own -outform DER
      rm "$src"
      run unpack-mail "$(win "$src.sme")" --plain || fail "$name: the old layout is not unpacked"
      same "$src" "$d/$name.expected" "$name" ;;
  esac
}
for name in ours-sign openssl-sign openssl-sign-pem-p7s ours-encrypt-two-recipients openssl-encrypt-smime-p7m \
  ours-pack openssl-pack openssl-pack-old-layout; do
  interop "$name"
done

# Refusals: each fails (or is skipped) and leaves no result under a final name.
flip() { # flips the byte at offset $2 of file $1
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
refuse() { # name, expected exit status, operation, file, then the file that must not appear
  local name=$1 want=$2 status=0 op
  read -ra op <<< "$3"
  run "${op[@]}" "$(win "$4")" --plain || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit $status, expected $want"
  [ -z "$5" ] || [ ! -e "$5" ] || fail "$name: $5 was left"
  [ -e "$4" ] || fail "$name: the file itself went"
  ls "$(dirname "$4")" | grep -q '\.~.*\.tmp$' && fail "$name: a temporary file was left"
  [ "$want" -eq 0 ] || grep -q "ambrel-crypt: " "$work/stderr.last" || fail "$name: no reason given"
}
r=$d/refuse
mkdir -p "$r"
content refusals > "$r/plain"
ossl_sign "$r/plain" "$r/content.txt.sgn" own -outform DER
flip "$r/content.txt.sgn" "$(grep -obUa 'line one' "$r/content.txt.sgn" | head -1 | cut -d: -f1)"
refuse "content byte changed" 1 verify "$r/content.txt.sgn" "$r/content.txt"
ossl_sign "$r/plain" "$r/signature.txt.sgn" own -outform DER
flip "$r/signature.txt.sgn" $(($(stat -c %s "$r/signature.txt.sgn") - 20))
refuse "signature changed" 1 verify "$r/signature.txt.sgn" "$r/signature.txt"
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$r/self.key" -out "$r/self.pem" -days 30 \
  -subj '/CN=Nobody trusts me' 2> /dev/null
openssl cms -sign -nodetach -binary -in "$r/plain" -signer "$r/self.pem" -inkey "$r/self.key" -outform DER \
  -out "$r/untrusted.txt.sgn"
refuse "chain not trusted" 1 verify "$r/untrusted.txt.sgn" "$r/untrusted.txt"
grep -q "not trusted\|trusted root" "$work/stderr.last" || fail "an untrusted chain is not named as such"
ossl_sign "$r/plain" "$r/expired.txt.sgn" expired -outform DER
refuse "expired signer" 1 verify "$r/expired.txt.sgn" "$r/expired.txt"
openssl cms -encrypt -aes256 -binary -in "$r/plain" -outform DER -out "$r/other.txt.crp" "$certs/stranger.pem"
refuse "encrypted for someone else" 1 decrypt-cert "$r/other.txt.crp" "$r/other.txt"
openssl cms -encrypt -aes256 -binary -in "$r/plain" -outform DER -out "$r/full.crp" "$certs/own.pem"
head -c $(($(stat -c %s "$r/full.crp") / 2)) "$r/full.crp" > "$r/cut.txt.crp"
refuse "cut file" 1 decrypt-cert "$r/cut.txt.crp" "$r/cut.txt"
ossl_sign "$r/plain" "$r/signed.txt.pk7" own -outform DER
refuse ".pk7 with signers goes to verify" 0 decrypt-cert "$r/signed.txt.pk7" ""
same "$r/signed.txt" "$r/plain" ".pk7 with signers"
cp "$r/full.crp" "$r/again.crp"
refuse "a .crp is not encrypted again" 0 encrypt-cert "$r/again.crp" "$r/again.crp.crp"
ossl_sign "$r/plain" "$r/good.axx" own -outform DER
refuse ".axx after success" 0 "--code 109" "$r/good.axx" "$r/good"
cp "$r/content.txt.sgn" "$r/bad.axx"
refuse ".axx after failure" 1 "--code 109" "$r/bad.axx" "$r/bad"
cmp -s "$r/bad.axx" "$r/content.txt.sgn" || fail ".axx after failure: the file changed"

# Zip first and unzip after (14/16, then 15/17) on two files, one with a Unicode name.
for pair in zip-sign:verify-unzip:sgn zip-encrypt-cert:decrypt-cert-unzip:crp; do
  IFS=: read -r pack unpack ending <<< "$pair"
  z=$d/$pack
  mkdir -p "$z/in"
  content one > "$z/in/Grüße.txt"
  content two > "$z/in/two.txt"
  cp -r "$z/in" "$z/expected"
  run "$pack" "$(win "$z/in/Grüße.txt")" "$(win "$z/in/two.txt")" --target "$(win "$z")" || fail "$pack"
  made=$(find "$z" -maxdepth 1 -name "*.zip.$ending")
  [ -n "$made" ] || fail "$pack made no .zip.$ending: $(ls -R "$z")"
  rm -rf "$z/in"
  mkdir "$z/in"
  run "$unpack" "$(win "$made")" --target "$(win "$z/in")" || fail "$unpack"
  diff -r "$z/expected" "$z/in" > /dev/null || fail "$unpack: $(ls -R "$z/in")"
done
# A folder: every file below it encrypted (a ".crp" in it is left alone), then
# decrypted back in place; the sources go as the removal setting says.
f=$d/folder
mkdir -p "$f/sub Ω"
content a > "$f/a.txt"
content b > "$f/sub Ω/b.txt"
cp "$r/full.crp" "$f/already.crp"
cp -r "$f" "$d/folder.expected"
run encrypt-cert "$(win "$f")" || fail "encrypt-cert on a folder"
[ -e "$f/a.txt.crp" ] && [ -e "$f/sub Ω/b.txt.crp" ] && [ ! -e "$f/already.crp.crp" ] || fail "folder: $(ls -R "$f")"
[ ! -e "$f/a.txt" ] || fail "folder: the source stayed although the setting removes it"
run decrypt-cert "$(win "$f")" || fail "decrypt-cert on a folder"
for file in a.txt "sub Ω/b.txt"; do same "$f/$file" "$d/folder.expected/$file" "folder $file"; done

# Packing for others keeps the source (the user could not open the container);
# packing for the user too removes it as the setting says.
for who in stranger own; do
  src=$d/pack-for-$who.txt
  content "$who" > "$src"
  recipient=$own
  [ "$who" = own ] || recipient=$(win "$certs/stranger.cer")
  run pack-mail "$(win "$src")" --recipient "$recipient" || fail "pack for $who"
  [ -e "$src.sme" ] || fail "pack for $who made no .sme"
  if [ "$who" = own ]; then [ ! -e "$src" ] || fail "packing for the user kept the source"; fi
  if [ "$who" != own ]; then [ -e "$src" ] || fail "packing for others only removed the source"; fi
done
echo "cert_ops: all cases passed"
