// Tokenizes the scripts of positions.json with editors/textmate/sup.tmLanguage.json, the way
// an editor that reads TextMate grammars would, and compares the scopes at each listed
// position. Every line must give tokens; the sample disk's script must give no token with an
// invalid scope. Exits 77 (skipped) when the grammar engine's packages are not installed
// (npm ci in this folder; make test does it).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const kSkipped = 77;
const sourceDir = path.resolve(process.argv[2] ?? '.');
const here = path.join(sourceDir, 'tests', 'editors');
const grammarPath = path.join(sourceDir, 'editors', 'textmate', 'sup.tmLanguage.json');
const require = createRequire(path.join(here, 'package.json'));

let textmate;
let oniguruma;
try {
  textmate = require('vscode-textmate');
  oniguruma = require('vscode-oniguruma');
} catch {
  console.log('vscode-textmate or vscode-oniguruma is not installed in tests/editors (npm ci): skipped');
  process.exit(kSkipped);
}

const failures = [];

// An include of a repository rule that does not exist is silently ignored by the engine.
function checkIncludes(grammar) {
  const walk = (rule) => {
    if (Array.isArray(rule)) return rule.forEach(walk);
    if (rule === null || typeof rule !== 'object') return;
    if (typeof rule.include === 'string' && rule.include.startsWith('#') &&
        !(rule.include.slice(1) in grammar.repository)) {
      failures.push(`grammar: "${rule.include}" names no rule`);
    }
    Object.values(rule).forEach(walk);
  };
  walk(grammar);
}

async function loadGrammar() {
  const grammarText = fs.readFileSync(grammarPath, 'utf8');
  checkIncludes(JSON.parse(grammarText));
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) =>
      scopeName === 'source.sup' ? textmate.parseRawGrammar(grammarText, grammarPath) : null,
  });
  return registry.loadGrammar('source.sup');
}

// The scripts are Shift-JIS text with DOS line ends.
function tokenizeFile(grammar, file) {
  const bytes = fs.readFileSync(path.join(sourceDir, file));
  const lines = new TextDecoder('shift_jis').decode(bytes).split(/\r?\n/);
  if (lines.at(-1) === '') lines.pop();
  let stack = textmate.INITIAL;
  return lines.map((text, index) => {
    const result = grammar.tokenizeLine(text, stack);
    stack = result.ruleStack;
    if (result.tokens.length === 0) failures.push(`${file}:${index + 1}: no tokens`);
    return { text, tokens: result.tokens };
  });
}

function checkPosition(lines, position) {
  const where = `${position.file}:${position.line}: "${position.text}"`;
  const line = lines[position.line - 1];
  const column = line ? line.text.indexOf(position.text) : -1;
  if (column < 0) return failures.push(`${where} is not on that line`);
  // The first and the last character of the text: a scope that ends too early shows at the last.
  for (const at of [column, column + position.text.length - 1]) {
    const token = line.tokens.find((t) => t.startIndex <= at && at < t.endIndex);
    const scopes = token ? token.scopes : [];
    if (!scopes.includes(position.scope))
      failures.push(`${where} has the scopes ${scopes.join(' ')} at ${at}, not ${position.scope}`);
  }
}

// The VS Code extension: its grammar is this grammar, its language configuration reads, and
// its problem matcher takes the file and line from both kinds of torva --check message.
function checkExtension() {
  const folder = path.join(sourceDir, 'editors', 'vscode');
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  const [grammarEntry] = manifest.contributes.grammars;
  const grammarFile = path.join(folder, grammarEntry.path);
  if (!fs.existsSync(grammarFile) || fs.readFileSync(grammarFile, 'utf8') !== fs.readFileSync(grammarPath, 'utf8'))
    failures.push(`extension: ${grammarEntry.path} is not editors/textmate/sup.tmLanguage.json`);
  for (const language of manifest.contributes.languages)
    JSON.parse(fs.readFileSync(path.join(folder, language.configuration), 'utf8'));
  const pattern = manifest.contributes.problemMatchers[0].pattern;
  const matcher = new RegExp(pattern.regexp);
  const messages = [
    ['A:\\SUB\\PART.SUP (2): Syntax error', 'SUB\\PART.SUP', '2', undefined],
    ['A:\\SETUP.SUP:5: warning: label done is never jumped to', 'SETUP.SUP', '5', 'warning'],
    ['A:\\SETUP.SUP: no errors', null],
  ];
  for (const [message, file, line, severity] of messages) {
    const match = message.match(matcher);
    const got = match ? [match[pattern.file], match[pattern.line], match[pattern.severity]] : null;
    const want = file === null ? null : [file, line, severity];
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(`problem matcher: "${message}" gives ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  }
}

checkExtension();
const grammar = await loadGrammar();
if (!grammar) {
  console.log('the grammar did not load');
  process.exit(1);
}
const positions = JSON.parse(fs.readFileSync(path.join(here, 'positions.json'), 'utf8'));
const tokenized = new Map();
for (const position of positions) {
  if (!tokenized.has(position.file)) tokenized.set(position.file, tokenizeFile(grammar, position.file));
  checkPosition(tokenized.get(position.file), position);
}

const sample = 'examples/disk/NOTEBOOK.SUP';
(tokenized.get(sample) ?? tokenizeFile(grammar, sample)).forEach((line, index) => {
  for (const token of line.tokens) {
    const invalid = token.scopes.find((scope) => scope.startsWith('invalid.'));
    if (invalid) failures.push(`${sample}:${index + 1}: "${line.text.slice(token.startIndex, token.endIndex)}" is ${invalid}`);
  }
});

if (failures.length > 0) {
  failures.forEach((failure) => console.log(failure));
  process.exit(1);
}
console.log(`the scopes of ${positions.length} positions are as listed`);
