#!/bin/sh
# Checks each LV2 bundle's TTL files against the installed LV2 specifications
# with LV2's own validator (lv2_validate, from lv2-dev with sordi). Fails when
# the validator reports any error.
set -u

status=0
for bundle in "$@"; do
    if ! ls "$bundle"/*.ttl >/dev/null 2>&1; then
        echo "FAIL: no TTL files in $bundle"
        status=1
        continue
    fi
    report=$(lv2_validate "$bundle"/*.ttl 2>&1)
    result=$?
    summary=$(printf '%s\n' "$report" | grep '^Found ')
    if [ $result -ne 0 ] || ! printf '%s\n' "$summary" | grep -q '^Found 0 errors'; then
        printf '%s\n' "$report" | grep -v '^Skipping file'
        echo "FAIL: $bundle"
        status=1
    else
        echo "ok: $bundle: $summary"
    fi
done
exit $status
