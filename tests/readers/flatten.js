#!/usr/bin/env node
// Prints what msgdump.js sees in each file as "key=value" lines, one per leaf, so tests in any
// language can look values up without a JSON parser. Each file starts with "== FILE". Named
// properties are keyed by property set and LID (or name): named.<set>.<lid>.<path>; other
// properties by tag: props.<tag>. Usage: node flatten.js FILE.msg...
'use strict';
const { dumpFile } = require('./msgdump.js');

function leaves(prefix, value, out) {
  if (value !== null && typeof value === 'object') {
    const entries = Array.isArray(value) ? value.map((v, i) => [String(i), v]) : Object.entries(value);
    if (entries.length === 0) out.push(prefix + '=');
    for (const [k, v] of entries) leaves(prefix + '.' + k, v, out);
  } else {
    out.push(prefix + '=' + String(value).replace(/\r?\n/g, '\\n'));
  }
}

for (const file of process.argv.slice(2)) {
  const out = ['== ' + file];
  let dump;
  try {
    dump = dumpFile(file);
  } catch (e) {
    dump = { error: String(e) };
  }
  if (dump.error) out.push('error=' + dump.error);
  for (const [k, v] of Object.entries(dump.fields || {})) leaves('fields.' + k, v, out);
  for (const p of dump.props || []) leaves('props.' + p.tag, p.value, out);
  for (const p of dump.named || []) leaves('named.' + p.set + '.' + (p.lid !== undefined ? p.lid : p.name), p.value, out);
  (dump.recipients || []).forEach((r, i) => leaves('recipients.' + i, r, out));
  process.stdout.write(out.join('\n') + '\n');
}
