// The third oracle of expand.py: ical.js's expansion of a case's series. Reads the case text on
// stdin and the window (UTC, "YYYYMMDDTHHMMSSZ") as arguments; writes one "start end" line per
// occurrence in the window as Unix seconds (days as "YYYYMMDD" for all-day series).
// ical.js is not part of the project: install it outside the tree (npm install ical.js@1) and
// run with NODE_PATH pointing at its node_modules.
const ICAL = require("ical.js");

const text = require("fs").readFileSync(0, "utf8");
const [from, to] = process.argv.slice(2).map((t) => ICAL.Time.fromDateTimeString(
  `${t.slice(0, 4)}-${t.slice(4, 6)}-${t.slice(6, 8)}T${t.slice(9, 11)}:${t.slice(11, 13)}:${t.slice(13, 15)}Z`).toUnixTime());
const cal = new ICAL.Component(ICAL.parse(text));
for (const vtz of cal.getAllSubcomponents("vtimezone"))
  ICAL.TimezoneService.register(vtz);
const events = cal.getAllSubcomponents("vevent");
const series = events.find((e) => !e.hasProperty("recurrence-id")) || events.find((e) => e.hasProperty("rrule"));
const event = new ICAL.Event(series);
const allDay = event.startDate.isDate;
const length = event.endDate.subtractDate(event.startDate);
const it = event.iterator();
const day = (t) => t.toString().replace(/-/g, "").slice(0, 8);
for (let t = it.next(), n = 0; t && n < 100000; t = it.next(), n++) {
  const start = allDay ? null : t.toUnixTime();
  if (!allDay && start > to)
    break;
  const end = t.clone();
  end.addDuration(length);
  if (allDay) {
    if (t.toUnixTime() > to)
      break;
    console.log(`${day(t)} ${day(end)}`);
  } else if (start >= from) {
    console.log(`${start} ${end.toUnixTime()}`);
  }
}
