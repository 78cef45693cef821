#!/usr/bin/env node
// Prints what npm mailparser reads in Internet messages, in the form of eml_python.py:
//   eml_mailparser.js FILE...
// For each file a line "file<TAB>PATH", then "subject<TAB>TEXT" (when not empty), "date<TAB>ISO", one
// "from|to|cc|bcc<TAB>NAME<TAB>ADDRESS" per mailbox (a group without members gives its name and
// an empty address), one "attachment<TAB>FILENAME<TAB>SIZE" per attachment, and an empty line.
// Tabs, line ends and backslashes inside values are written as \t, \n, \r and \\.
'use strict';
const fs = require('fs');
const { simpleParser } = require('mailparser');

const esc = (s) => String(s ?? '').replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n').replace(/\r/g, '\\r');

function mailboxes(field, header) {
  const out = [];
  if (!header) return out;
  for (const object of Array.isArray(header) ? header : [header]) {
    for (const v of object.value) {
      if (v.group !== undefined) {
        if (v.group.length === 0) out.push(`${field}\t${esc(v.name)}\t`);
        for (const g of v.group) out.push(`${field}\t${esc(g.name)}\t${esc(g.address)}`);
      } else {
        out.push(`${field}\t${esc(v.name)}\t${esc(v.address)}`);
      }
    }
  }
  return out;
}

async function main() {
  for (const file of process.argv.slice(2)) {
    const lines = [`file\t${esc(file)}`];
    try {
      const m = await simpleParser(fs.readFileSync(file), { skipHtmlToText: true, skipTextToHtml: true, skipTextLinks: true });
      if (m.subject) lines.push(`subject\t${esc(m.subject)}`);
      if (m.date) lines.push(`date\t${m.date.toISOString().replace('.000Z', 'Z')}`);
      for (const f of ['from', 'to', 'cc', 'bcc']) lines.push(...mailboxes(f, m[f]));
      for (const a of m.attachments) lines.push(`attachment\t${esc(a.filename)}\t${a.size}`);
    } catch (e) {
      lines.push(`error\t${esc(e.message)}`);
    }
    process.stdout.write(lines.join('\n') + '\n\n');
  }
}

main().catch((e) => {
  process.stderr.write(`eml_mailparser: ${e.message}\n`);
  process.exit(2);
});
