#!/usr/bin/env bash
# Rebuilds lib/*.pdf from the Markdown guides in docs/guide/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mdtopdf
build/docs/mdtopdf "docs/guide/条件表达式说明.md" "lib/条件表达式说明.pdf"
build/docs/mdtopdf "docs/guide/教程.md" "lib/《Quorvane(Tamsel)V1.0》教程.pdf"
