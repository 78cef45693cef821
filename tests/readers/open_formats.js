// Second reader of the open formats: every .ics file through ical.js (components, times, rules
// expanded), every .vcf through the vcf package. Prints "FILE\tok ..." per file, exits 1 on any error.
'use strict';
const fs = require('fs');
const ICAL = require('ical.js');
const vCard = require('vcf');

let failed = 0;
for (const file of process.argv.slice(2)) {
  try {
    const text = fs.readFileSync(file, 'utf8');
    if (file.endsWith('.ics')) {
      const root = new ICAL.Component(ICAL.parse(text));
      for (const tz of root.getAllSubcomponents('vtimezone')) ICAL.TimezoneService.register(new ICAL.Timezone(tz));
      const items = root.getAllSubcomponents('vevent').concat(root.getAllSubcomponents('vtodo'));
      if (items.length !== 1) throw new Error(`${items.length} events or tasks`);
      const item = items[0];
      let occurrences = 0;
      if (item.name === 'vevent') {
        const event = new ICAL.Event(item);
        if (event.isRecurring()) {
          const it = event.iterator();
          for (let next = it.next(); next && occurrences < 400; next = it.next()) occurrences++;
        }
        if (item.getFirstPropertyValue('dtstart')) event.startDate.toJSDate();
      }
      console.log(`${file}\tok\t${item.name}\t${occurrences}`);
    } else if (file.endsWith('.vcf')) {
      const cards = vCard.parse(text);
      if (cards.length !== 1) throw new Error(`${cards.length} cards`);
      const fn = cards[0].get('fn');
      if (!fn) throw new Error('no FN');
      console.log(`${file}\tok\tvcard`);
    }
  } catch (e) {
    failed++;
    console.log(`${file}\tfailed\t${e.message}`);
  }
}
process.exit(failed ? 1 : 0);
