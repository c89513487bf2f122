#include "front/scripts/junit_report.h"

#include <cstdio>

#include "core/diagnostics.h"

namespace ev40 {

namespace {
// Text for an attribute or an element; control bytes, which XML 1.0 cannot carry, as \xNN.
std::string xml_text(const std::string& raw)
{
    std::string out;
    for (const char c : printable(raw)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}
}  // namespace

std::string junit_xml(const std::vector<ScriptTestResult>& results)
{
    size_t failures = 0;
    double host = 0;
    for (const ScriptTestResult& r : results) {
        failures += r.passed ? 0 : 1;
        host += r.host_seconds;
    }
    const std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + seconds(host) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts + ">\n";
    xml += "  <testsuite name=\"ev40\" " + counts + ">\n";
    for (const ScriptTestResult& r : results) {
        xml += "    <testcase classname=\"ev40\" name=\"" + xml_text(r.script) + "\" time=\"" + seconds(r.host_seconds) +
               "\">\n";
        xml += "      <properties><property name=\"virtual_seconds\" value=\"" + seconds(r.virtual_seconds) +
               "\"/></properties>\n";
        if (!r.passed)
            xml += "      <failure message=\"" + xml_text(r.failure) + "\">" + xml_text(r.failure) + "</failure>\n";
        xml += "      <system-out>virtual " + seconds(r.virtual_seconds) + " s, host " + seconds(r.host_seconds) +
               " s</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace ev40
