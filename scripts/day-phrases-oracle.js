#!/usr/bin/env node
// Writes tests/language/data/day_phrases_oracle.tsv: for every row of day_phrases.tsv, the first
// date a second, independent date reader (the chrono-node package) finds in the sentence at the
// table's zone and "now". The tests read the written file and never run this script.
//
//   npm install --prefix /tmp/quickentry-npm chrono-node
//   NODE_PATH=/tmp/quickentry-npm/node_modules node scripts/day-phrases-oracle.js
//
// Columns: parser, sentence, the oracle's first day ("yyyy-MM-dd HH:mm" when it is sure of the
// hour, else "yyyy-MM-dd"; "none" when it finds no date), the end of a range it reads ("-" for
// none), and the review: empty where the oracle agrees with the table, else why the table's
// reading is kept. Reviews are carried over from the file being replaced, row by row.
'use strict';
const fs = require('fs');
const path = require('path');
const chrono = require('chrono-node');

const dataDir = path.join(__dirname, '..', 'tests', 'language', 'data');
const tablePath = path.join(dataDir, 'day_phrases.tsv');
const oraclePath = path.join(dataDir, 'day_phrases_oracle.tsv');
const HEADER = '#';

function pad(n) { return String(n).padStart(2, '0'); }
function day(d) { return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`; }
function written(component) {
    const d = component.date();
    return component.isCertain('hour') ? `${day(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}` : day(d);
}

function previousReviews() {
    const reviews = new Map();
    if (!fs.existsSync(oraclePath))
        return reviews;
    for (const line of fs.readFileSync(oraclePath, 'utf8').split('\n')) {
        if (!line || line.startsWith(HEADER))
            continue;
        const [parser, sentence, , , review] = line.split('\t');
        if (review)
            reviews.set(`${parser}\t${sentence}`, review);
    }
    return reviews;
}

function main() {
    const reviews = previousReviews();
    const out = [
        '# Written by scripts/day-phrases-oracle.js from day_phrases.tsv; edit only the review column.',
        '# parser, sentence, oracle first day, oracle range end, review (why the table differs)',
    ];
    let now = null;
    for (const line of fs.readFileSync(tablePath, 'utf8').split('\n')) {
        if (!line || line.startsWith(HEADER))
            continue;
        const columns = line.split('\t');
        if (columns[0] === '@zone') {
            process.env.TZ = columns[1];
            continue;
        }
        if (columns[0] === '@now') {
            const [d, t] = columns[1].split(' ');
            const [y, mo, da] = d.split('-').map(Number);
            const [h, mi] = t.split(':').map(Number);
            now = new Date(y, mo - 1, da, h, mi);
            continue;
        }
        const [parser, sentence] = columns;
        const found = chrono.parse(sentence, now, { forwardDate: true });
        const first = found.length ? written(found[0].start) : 'none';
        const end = found.length && found[0].end ? written(found[0].end) : '-';
        const key = `${parser}\t${sentence}`;
        out.push([parser, sentence, first, end, reviews.get(key) || ''].join('\t'));
    }
    fs.writeFileSync(oraclePath, out.join('\n') + '\n');
}

main();
