#!/usr/bin/env node
// Prints what an independent .msg reader sees in a file, as one JSON object, for the tests.
// Usage: node msgdump.js FILE.msg
'use strict';
const fs = require('fs');
const mod = require('@kenjiuno/msgreader');
const MsgReader = mod.default || mod;

function plain(value) {
  if (value instanceof Uint8Array) return { hex: Buffer.from(value).toString('hex') };
  if (Array.isArray(value)) return value.map(plain);
  return value;
}

// The dump of one file as an object ({ error } when the reader refuses it).
function dumpFile(file) {
  const bytes = fs.readFileSync(file);
  const reader = new MsgReader(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  reader.parserConfig = { includeRawProps: true };
  const data = reader.getFileData();
  if (data.error) return { error: String(data.error) };
  const fields = {};
  for (const [key, value] of Object.entries(data)) {
    if (key === 'rawProps' || key === 'attachments' || key === 'recipients') continue;
    if (value instanceof Uint8Array || typeof value !== 'object' || value === null) fields[key] = plain(value);
  }
  // Named properties, keyed by property set and LID (or string name), so a test can look one up
  // without knowing which id 0x8000+n the writer gave it.
  const named = [];
  const props = [];
  for (const p of data.rawProps || []) {
    const entry = { tag: p.propertyTag, value: plain(p.value) };
    // The reader gives numeric names with their set and LID, string names by name alone.
    if (p.propertySet !== undefined || p.propertyName !== undefined) {
      if (p.propertySet !== undefined) entry.set = p.propertySet;
      if (p.propertyLid !== undefined) entry.lid = p.propertyLid;
      if (p.propertyName !== undefined) entry.name = p.propertyName;
      named.push(entry);
    } else {
      props.push(entry);
    }
  }
  const recipients = (data.recipients || []).map((r) => ({
    name: r.name, email: r.email, smtpAddress: r.smtpAddress, recipType: r.recipType,
  }));
  const attachments = (data.attachments || []).map((a) => {
    const out = { fileName: a.fileName, fileNameShort: a.fileNameShort, contentLength: a.contentLength };
    try {
      const content = reader.getAttachment(a).content;
      out.contentHex = Buffer.from(content).toString('hex');
    } catch (e) {
      out.contentError = String(e);
    }
    return out;
  });
  return { fields, props, named, recipients, attachments };
}

function main() {
  const file = process.argv[2];
  if (!file) {
    process.stderr.write('usage: msgdump.js FILE.msg\n');
    process.exit(2);
  }
  const dump = dumpFile(file);
  process.stdout.write(JSON.stringify(dump) + '\n');
  if (dump.error) process.exit(1);
}

module.exports = { dumpFile };
if (require.main === module) main();
