// Lints and format-checks the Python files named on the command line with ruff, run as
// WebAssembly: Debian 12 packages no ruff and the machines that lint may not reach PyPI, while
// npm (pinned by package-lock.json, as the host is) they do reach. Exit status 1 on any finding.
//   node tools/ruff/lint.js FILE...           lint and check the format
//   node tools/ruff/lint.js --format FILE...  rewrite the files as ruff formats them
"use strict";
const fs = require("fs");
const { Workspace, PositionEncoding } = require("@astral-sh/ruff-wasm-nodejs");

// The settings pyproject.toml would hold: lines as long as the C++ ones, pyflakes' and
// pycodestyle's rules, the imports sorted, the newer spellings where Python 3.11 (Debian 12's)
// has them, and no `# noqa` that serves none of these rules. The formatter decides where lines
// break; a long string it cannot break is no finding.
const settings = {
  "line-length": 100,
  "target-version": "py311",
  lint: { select: ["E", "F", "W", "I", "UP", "RUF100"], ignore: ["E501"] },
  format: { "quote-style": "double" },
};

const workspace = new Workspace(settings, PositionEncoding.Utf8);
const rewrite = process.argv[2] === "--format";
let findings = 0;
for (const path of process.argv.slice(rewrite ? 3 : 2)) {
  const text = fs.readFileSync(path, "utf8");
  if (rewrite) {
    fs.writeFileSync(path, workspace.format(text));
    continue;
  }
  for (const found of workspace.check(text)) {
    const { row, column } = found.start_location;
    console.log(`${path}:${row}:${column}: ${found.code ?? "error"} ${found.message}`);
    findings += 1;
  }
  if (workspace.format(text) !== text) {
    console.log(`${path}: not formatted as ruff formats it`);
    findings += 1;
  }
}
process.exitCode = findings > 0 ? 1 : 0;
