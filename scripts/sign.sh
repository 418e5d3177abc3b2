#!/usr/bin/env bash
# Authenticode-signs programs, libraries and packages with osslsigncode, and
# verifies each signature against the given root.
#
#   bash scripts/sign.sh FILE|FOLDER...        signs every .exe, .dll and .msi named or found
#   bash scripts/sign.sh --make-test-cert DIR  makes a throw-away code-signing certificate:
#                                              DIR/cert.pem, DIR/key.pem (for CI and tests only)
# The certificate comes from the environment:
#   AMBREL_SIGN_CERT       the certificate: a PEM file (with AMBREL_SIGN_KEY) or a PKCS#12 file (.pfx/.p12)
#   AMBREL_SIGN_KEY        the PEM private key of a PEM certificate
#   AMBREL_SIGN_PASS       the password of the key or the PKCS#12 file (optional)
#   AMBREL_SIGN_CAFILE     the roots to verify against (default: the certificate itself when it is
#                          self-signed, else the system's roots)
#   AMBREL_SIGN_TIMESTAMP  a timestamp server URL (optional; a release should use one)
# Without AMBREL_SIGN_CERT nothing is signed and the script says so.
set -euo pipefail

if [ "${1:-}" = --make-test-cert ]; then
  dir=${2:?usage: sign.sh --make-test-cert DIR}
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ambrel test signing/O=Ambrel" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  echo "$dir/cert.pem"
  exit 0
fi

[ $# -gt 0 ] || { echo "usage: sign.sh FILE|FOLDER... (or --make-test-cert DIR)" >&2; exit 2; }
if [ -z "${AMBREL_SIGN_CERT:-}" ]; then
  echo "sign: no AMBREL_SIGN_CERT, nothing signed"
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is not installed" >&2; exit 1; }

credentials=()
case ${AMBREL_SIGN_CERT,,} in
  *.pfx | *.p12) credentials=(-pkcs12 "$AMBREL_SIGN_CERT") ;;
  *) credentials=(-certs "$AMBREL_SIGN_CERT" -key "${AMBREL_SIGN_KEY:?sign: AMBREL_SIGN_KEY is needed with a PEM certificate}") ;;
esac
[ -z "${AMBREL_SIGN_PASS:-}" ] || credentials+=(-pass "$AMBREL_SIGN_PASS")
timestamp=()
[ -z "${AMBREL_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$AMBREL_SIGN_TIMESTAMP")

cafile=${AMBREL_SIGN_CAFILE:-}
if [ -z "$cafile" ]; then
  cafile=/etc/ssl/certs/ca-certificates.crt
  case ${AMBREL_SIGN_CERT,,} in
    *.pfx | *.p12) ;;
    *)
      subject=$(openssl x509 -in "$AMBREL_SIGN_CERT" -noout -subject)
      issuer=$(openssl x509 -in "$AMBREL_SIGN_CERT" -noout -issuer)
      [ "${subject#subject=}" != "${issuer#issuer=}" ] || cafile=$AMBREL_SIGN_CERT
      ;;
  esac
fi

files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r -d '' file; do files+=("$file"); done \
      < <(find "$arg" -type f \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.msi' \) -print0 | sort -z)
  else
    files+=("$arg")
  fi
done

for file in "${files[@]}"; do
  signed=$file.signed
  osslsigncode sign "${credentials[@]}" "${timestamp[@]}" -h sha256 -n Ambrel -in "$file" -out "$signed" >/dev/null
  mv "$signed" "$file"
  osslsigncode verify -CAfile "$cafile" -in "$file" >/dev/null ||
    { echo "sign: the signature of $file does not verify" >&2; exit 1; }
  echo "signed and verified: $file"
done
