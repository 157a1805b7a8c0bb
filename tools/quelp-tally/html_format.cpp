// The results as one self-contained page for the big screen: a bar chart per competition
// and a prizegiving mode that reveals the places from last to first, a key press at a time;
// while the tally watches the ballots, the page reloads itself outside the prizegiving.
#include "tools/common/html.h"
#include "tools/quelp-tally/result_formats.h"

#include <algorithm>

namespace quelp {

namespace {

// Only local fonts: the page must work at a party without a network.
const char* const PAGE_STYLE = R"(
:root { --bg: #0a0f1e; --fg: #f5f5f0; --dim: #9aa3b8; --bar: #ffb000; --top: #ff5d2a; }
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--fg);
  font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
body { font-size: clamp(16px, 2.3vw, 44px); padding: 1.2em 2.5vw 2em; }
header h1 { margin: 0 0 .2em; font-size: 1.9em; letter-spacing: .04em; }
.hint { color: var(--dim); font-size: .55em; margin: 0 0 1em; }
.compo { margin: 0 0 1.6em; }
.compo h2 { font-size: 1.45em; margin: 0 0 .4em; padding-bottom: .15em;
  border-bottom: .08em solid var(--bar); letter-spacing: .06em; }
.chart { list-style: none; margin: 0; padding: 0; }
.row { display: grid; grid-template-columns: 2.6em 3.4em 1fr 4.2em; align-items: center;
  column-gap: .5em; padding: .18em 0; }
.place { text-align: right; font-weight: bold; }
.num { color: var(--dim); font-variant-numeric: tabular-nums; }
.main { min-width: 0; }
.label { display: block; overflow-wrap: anywhere; line-height: 1.15; }
.bar { display: block; height: .55em; margin-top: .12em; border-radius: .1em;
  background: var(--bar); min-width: 3px; width: calc(var(--share) * 100%);
  transition: width .8s ease-out; }
.first .bar { background: var(--top); }
.unplaced .bar { display: none; }
.first .label { font-weight: bold; }
.pts { text-align: right; font-weight: bold; font-variant-numeric: tabular-nums; }
.none { color: var(--dim); }
.votes { color: var(--dim); font-size: .5em; font-weight: normal; margin-left: .8em;
  letter-spacing: 0; }
footer { color: var(--dim); font-size: .7em; }
footer p { margin: .3em 0; }
.warnings { margin: 0 0 1em; }
.warning { margin: 0 0 .3em; padding: .35em .6em; background: #c8102e; color: #fff;
  font-weight: bold; border-radius: .15em; }
table.terminals { border-collapse: collapse; margin: .6em 0; font-size: .9em; }
.terminals th { text-align: left; font-weight: normal; color: var(--dim); padding: 0 1.2em 0 0; }
.terminals td { padding: .1em 1.2em .1em 0; color: var(--fg); font-variant-numeric: tabular-nums; }
.terminals tr.late td, .terminals tr.unseen td { color: var(--bar); }
.terminals tr.stopped td { color: var(--dim); }
.terminals tr.warned td:first-child { color: #ff4d5e; font-weight: bold; }
.turnout { font-size: 1.1em; }
.turnout .big { font-size: 2.2em; font-weight: bold; margin: 0; }
.turnout p { margin: .2em 0; }
.turnout h2 { font-size: 1.1em; margin: 1em 0 .3em; color: var(--dim); font-weight: normal; }
.turnout .count { display: grid; grid-template-columns: 12em 1fr 4em; column-gap: .6em;
  align-items: center; padding: .1em 0; }
.turnout .count .n { text-align: right; font-weight: bold; font-variant-numeric: tabular-nums; }
body.prizegiving { font-size: clamp(18px, 3.2vw, 64px); padding-top: 4vh; }
body.prizegiving header, body.prizegiving footer, body.prizegiving .compo,
  body.prizegiving .warnings { display: none; }
body.prizegiving .compo.current { display: block;
  font-size: min(3.2vw, calc(88vh / (var(--rows) * 2.3 + 4))); }
body.prizegiving .compo h2 { font-size: 1.7em; }
body.prizegiving .row.hidden { visibility: hidden; }
body.prizegiving .row.hidden .bar { width: 0; }
)";

// State n of the prizegiving counts key presses: each competition takes one press for its
// heading and one per place, so #prizegiving=N shows what N presses show.
const char* const PAGE_SCRIPT = R"(
(function () {
  var compos = Array.prototype.slice.call(document.querySelectorAll('.compo'));
  var last = compos.reduce(function (n, c) { return n + Number(c.dataset.places) + 1; }, 0) - 1;
  var baseTitle = document.title;
  function stateOfHash() {
    var m = /^#prizegiving(?:=(\d+))?$/.exec(location.hash);
    return m ? Math.min(Number(m[1] || 0), last) : -1;
  }
  function show(n) {
    document.body.classList.toggle('prizegiving', n >= 0);
    var left = n;
    compos.forEach(function (c) {
      var places = Number(c.dataset.places);
      var here = left >= 0 && left <= places;
      c.classList.toggle('current', here);
      c.querySelectorAll('.row').forEach(function (r) {
        var step = Number(r.dataset.step);
        r.classList.toggle('hidden', here && step >= left);
        if (here && step === left - 1)
          r.scrollIntoView({block: 'nearest'});
      });
      if (here)
        document.title = c.dataset.name + ': ' + left + ' of ' + places + ' places shown';
      left -= places + 1;
    });
    if (n < 0)
      document.title = baseTitle;
  }
  function go(n) {
    history.replaceState(null, '', n < 0 ? location.pathname : '#prizegiving=' + n);
    show(n);
  }
  var forward = ['ArrowRight', 'ArrowDown', 'PageDown', ' ', 'Enter', 'n'];
  var back = ['ArrowLeft', 'ArrowUp', 'PageUp', 'Backspace', 'b'];
  document.addEventListener('keydown', function (e) {
    var n = stateOfHash();
    /* A letter alike with Shift or Caps Lock. */
    var key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (n < 0) {
      if (key === 'p' && last >= 0) go(0);
      return;
    }
    if (forward.indexOf(key) >= 0) go(Math.min(n + 1, last));
    else if (back.indexOf(key) >= 0) go(Math.max(n - 1, 0));
    else if (key === 'Escape') go(-1);
    else return;
    e.preventDefault();
  });
  window.addEventListener('hashchange', function () { show(stateOfHash()); });
  show(stateOfHash());
  var refresh = Number(document.body.dataset.refresh || 0);
  if (refresh > 0)
    setInterval(function () { if (stateOfHash() < 0) location.reload(); }, refresh * 1000);
})();
)";

// Reveal steps count from the last place: step 0 is shown by the first press. Entries of a
// competition without votes have no place to reveal: step -1, always shown.
std::vector<int> reveal_steps(const Standing& s, int& places) {
    // The first pass numbers the places from the top: an entry that shows its place opens a group,
    // and a tied one below it joins the group before. The second pass turns the numbers round.
    // Places 1, 2, 2 and 4 show as yes, yes, no, yes: groups 0, 1, 1, 2 with 3 places, hence steps
    // 2, 1, 1, 0, and the tied entries appear together. This needs the placings ordered best
    // first, with the place shown on the first entry of a tie.
    std::vector<int> group(s.placings.size());
    // `places` is a result for the caller too: the number of presses the competition takes after
    // its heading.
    places = 0;
    for (size_t i = 0; i < s.placings.size(); ++i) {
        group[i] = s.placings[i].shows_place ? places++ : places - 1;
    }
    for (size_t i = 0; i < group.size(); ++i) {
        // The script hides a row when its step is at least the number of places revealed, and that
        // number is never below 0 for the current competition, so -1 stays visible.
        group[i] = s.placings[i].place ? places - 1 - group[i] : -1;
    }
    return group;
}

std::string row_html(const Placing& p, int step, uint64_t top) {
    double share = top ? double(p.points) / double(top) : 0.0;
    std::string num = entry_number_text(p.entry);
    std::string kind = p.place == 1 ? " first" : p.place == 0 ? " unplaced" : "";
    return "<li class=\"row" + kind + "\" data-step=\"" + std::to_string(step) +
           "\" style=\"--share:" + std::to_string(share) + "\"><span class=\"place\">" +
           (p.shows_place ? std::to_string(p.place) + "." : "") + "</span><span class=\"num\">" +
           num + "</span><span class=\"main\"><span class=\"label\">" +
           html_escaped(entry_label(p.info)) +
           "</span><span class=\"bar\"></span></span><span class=\"pts\">" +
           (p.place ? std::to_string(p.points) : "") + "</span></li>\n";
}

std::string votes_text(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " vote" : " votes");
}

// `index` is 0-based and serves only to name a competition that has no name of its own.
std::string standing_html(const Standing& s, int index) {
    int places = 0;
    // Has to run before the section tag is written, since it fills in `places`, which goes into
    // data-places.
    auto steps = reveal_steps(s, places);
    // The first placing has the most points and so gets the full bar. Without placings there is no
    // front() to read.
    uint64_t top = s.placings.empty() ? 0 : s.placings.front().points;
    std::string name = s.name.empty() ? "Competition " + std::to_string(index + 1) : s.name;
    // The script counts presses from data-places and takes the title from data-name; a competition
    // with 3 places uses 4 states, the first for its heading alone. The style divides the screen
    // height by --rows to fit the whole chart: 10 rows give 88vh / (10 * 2.3 + 4), about 3.3vh as
    // the largest type. At least 1 is given so that an empty chart still has room for its one
    // line.
    std::string out = "<section class=\"compo\" data-places=\"" + std::to_string(places) +
                      "\" data-name=\"" + html_escaped(name) + "\" style=\"--rows:" +
                      std::to_string(std::max<size_t>(s.placings.size(), 1)) + "\">\n<h2>" +
                      html_escaped(name) + "<span class=\"votes\">" + votes_text(s.votes) +
                      "</span></h2>\n<ol class=\"chart\">\n";
    // This line has no "row" class, so the script never hides it, and any entries still follow
    // below it.
    if (!s.votes) {
        out += "<li class=\"none\">no votes</li>\n";
    }
    for (size_t i = 0; i < s.placings.size(); ++i) {
        out += row_html(s.placings[i], steps[i], top);
    }
    return out + "</ol>\n</section>\n";
}

// The figures below the standings.
std::string figures_html(const Results& results) {
    // The counted ballots and, with keys in use, the line about keys share one paragraph.
    std::string out = "<footer>\n<p>" + ballots_counted(results.ballots);
    if (results.keyed) {
        out += " " + keys_voted_line(results);
    }
    out += "</p>\n";
    // The closing line can list terminals by name, so it is escaped like any other text from
    // outside.
    if (results.closing) {
        out += "<p>" + html_escaped(closing_line(results)) + "</p>\n";
    }
    // With statuses the full table is shown. Without them it would be mostly empty, so one line
    // with the counts does, as in "Ballots per terminal: hall-1 12, hall-2 9", and with no
    // terminals there is nothing.
    if (results.statuses) {
        out += terminals_html(results);
    } else if (!results.terminals.empty()) {
        out += "<p>Ballots per terminal:";
        for (size_t i = 0; i < results.terminals.size(); ++i) {
            out += std::string(i ? "," : "") + " " +
                   html_escaped(terminal_label(results.terminals[i])) + " " +
                   std::to_string(results.terminals[i].ballots);
        }
        out += "</p>\n";
    }
    return out + "</footer>\n";
}

// The beamer while the party votes: how many voted, where, and on which terminals; no
// places and no points.
std::string turnout_html(const Results& results) {
    // Makes no section of class "compo", and the page relies on that: the script then finds no
    // competitions, its last state is 0 - 1 = -1, and neither P nor a #prizegiving address can
    // start a prizegiving. The page therefore goes on reloading whatever its address says.
    std::string out =
        "<div class=\"turnout\">\n<p class=\"big\">" + ballots_counted(results.ballots) + "</p>\n";
    if (results.keyed) {
        out += "<p>" + keys_voted_line(results) + "</p>\n";
    }
    if (results.closing) {
        out += "<p>" + html_escaped(closing_line(results)) + "</p>\n";
    }
    // The bars compare the competitions by votes, so the longest one belongs to the competition
    // with the most votes, not to the one with the most points.
    uint64_t most = 0;
    for (const Standing& s : results.standings) {
        most = std::max(most, s.votes);
    }
    out += "<h2>Votes per competition</h2>\n<ol class=\"chart\">\n";
    for (size_t i = 0; i < results.standings.size(); ++i) {
        const Standing& s = results.standings[i];
        // Before the first vote `most` is 0 and every share is 0. Later, 12 votes where the
        // busiest competition has 48 give 0.25.
        double share = most ? double(s.votes) / double(most) : 0.0;
        std::string name = s.name.empty() ? "Competition " + std::to_string(i + 1) : s.name;
        // The class is "count" and not "row", as this line has no place and no step to reveal;
        // only the number of votes is given, so nothing about the leading entries gets out.
        out += "<li class=\"count\" style=\"--share:" + std::to_string(share) +
               "\"><span class=\"label\">" + html_escaped(name) +
               "</span><span class=\"bar\"></span><span class=\"n\">" + std::to_string(s.votes) +
               "</span></li>\n";
    }
    out += "</ol>\n";
    // Unlike in figures_html the table appears even without statuses; a recorded terminal then
    // reads "no status".
    if (!results.terminals.empty()) {
        out += "<h2>Terminals</h2>\n" + terminals_html(results);
    }
    return out + "</div>\n";
}

} // namespace

// Puts the page together from the title, the warnings and either the turnout or the standings with
// their figures. The warnings come before both, so they are at the top in either mode. Style and
// script are written into the page itself, which therefore loads no other file.
std::string format_html(const Results& results) {
    std::string title = results.title.empty() ? "Results" : results.title;
    // The turnout page has no prizegiving to start, so it does not offer the key.
    std::string hint = results.turnout
                           ? ""
                           : "<p class=\"hint\">P starts the prizegiving; then Space or the "
                             "arrow keys reveal the places from last to first, Esc leaves.</p>";
    // Style and script go in as they are, since escaping would break them, while the title is
    // escaped in both places. The script reads data-refresh in seconds and multiplies by 1000 for
    // its timer; 0 means that the page never reloads.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>" +
                      html_escaped(title) + "</title>\n<style>" + PAGE_STYLE +
                      "</style>\n</head>\n<body data-refresh=\"" +
                      std::to_string(results.refresh_seconds) + "\">\n<header><h1>" +
                      html_escaped(title) + "</h1>" + hint + "</header>\n" + warnings_html(results);
    if (results.turnout) {
        out += turnout_html(results);
    } else {
        // The order of the standings is also the order of the prizegiving. With 3 places in the
        // first competition and 2 in the second there are 4 + 3 = 7 states, 0 to 6, and state 4
        // shows the heading of the second.
        for (size_t i = 0; i < results.standings.size(); ++i) {
            out += standing_html(results.standings[i], int(i));
        }
        out += figures_html(results);
    }
    // The script has to come after the sections: it collects them as soon as it runs and would
    // find none from the head of the page.
    return out + "<script>" + PAGE_SCRIPT + "</script>\n</body>\n</html>\n";
}

} // namespace quelp
