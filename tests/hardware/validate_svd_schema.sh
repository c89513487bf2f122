#!/bin/sh
# Validates the chip description against the published CMSIS-SVD schema. The schema is not part of
# the repository but lies beside it; where it is absent the test reports itself skipped (77).
svd=$1
schema=$2
if [ ! -f "$schema" ]; then
    echo "SKIPPED: no CMSIS-SVD schema at $schema"
    exit 77
fi
exec xmllint --noout --schema "$schema" "$svd"
