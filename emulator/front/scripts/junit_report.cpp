/*
 * Builds a JUnit XML report as one string from finished script results. junit_xml() first sums the
 * failures and the host time, because the opening tags carry the totals, then writes a test case
 * for each result in the order given. Names, failure texts and console output pass through
 * xml_text(), and times through seconds().
 */
#include "front/scripts/junit_report.h"

#include <cstdio>

#include "core/diagnostics.h"

namespace ev40 {

namespace {
// Text for an attribute or an element; control bytes, which XML 1.0 cannot carry, as \xNN,
// except the line breaks of a text of several lines.
std::string xml_text(const std::string& raw, bool lines = false)
{
    std::string out;
    for (const char c : raw) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n':
            if (lines) {
                out += c;
                break;
            }
            // An XML parser turns a raw line break in an attribute into a space, so without
            // `lines` it goes to printable() like the other control bytes.
            [[fallthrough]];
        default: out += printable(std::string_view(&c, 1));
        }
    }
    return out;
}

std::string seconds(double s)
{
    // Three decimals, rounded: 1.23456 becomes "1.235".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}
}  // namespace

std::string junit_xml(const std::vector<ScriptTestResult>& results, const std::string& suite)
{
    size_t failures = 0;
    double host = 0;
    for (const ScriptTestResult& r : results) {
        failures += r.passed ? 0 : 1;
        host += r.host_seconds;
    }
    // The outer and the inner element share these counts, since there is one suite. Errors and
    // skipped are fixed at 0: a script that did not pass counts as a failure.
    const std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + seconds(host) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts + ">\n";
    xml += "  <testsuite name=\"" + xml_text(suite) + "\" " + counts + ">\n";
    for (const ScriptTestResult& r : results) {
        xml += "    <testcase classname=\"ev40\" name=\"" + xml_text(r.script) + "\" time=\"" + seconds(r.host_seconds) +
               "\">\n";
        xml += "      <properties><property name=\"virtual_seconds\" value=\"" + seconds(r.virtual_seconds) +
               "\"/></properties>\n";
        if (!r.passed)
            xml += "      <failure message=\"" + xml_text(r.failure) + "\">" + xml_text(r.failure) + "\nat " +
                   seconds(r.virtual_seconds) + " s of virtual time</failure>\n";
        xml += "      <system-out>virtual " + seconds(r.virtual_seconds) + " s, host " + seconds(r.host_seconds) + " s\n";
        // The tail keeps its line breaks here because it is element content, not an attribute.
        if (!r.console_tail.empty()) xml += "the console's last lines:\n" + xml_text(r.console_tail, true);
        xml += "</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace ev40
