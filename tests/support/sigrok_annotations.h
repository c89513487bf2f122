// sigrok-cli's protocol decoders run over a value-change dump, their annotations read back as
// lines without the decoder's name, and the IIC traffic's acknowledge polls folded into one line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"

namespace ev40::testing {

// The annotations of `decoder` (sigrok-cli's -P and -A arguments) over `vcd`, sampled once a
// cycle of `cycle_ps`.
inline std::vector<std::string> sigrok_annotations(const std::string& vcd, uint64_t cycle_ps,
                                                   const std::string& decoder)
{
    const ShellOutput o = run_shell("sigrok-cli -I vcd:downsample=" + std::to_string(cycle_ps) + " -i " + vcd +
                                    " " + decoder + " 2>&1");
    EXPECT_EQ(o.status, 0) << o.text;
    std::vector<std::string> lines;
    std::istringstream in(o.text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(": ") + 2));
    return lines;
}

// The I2C decoder's lines without the direction bit's, each run of polls not acknowledged
// ("Start, Address write: 50, NACK, Stop") as one line "polled"; their number into `polls`.
inline std::vector<std::string> folded_polls(std::vector<std::string> lines, size_t& polls)
{
    std::erase_if(lines, [](const std::string& l) { return l == "Write" || l == "Read"; });
    std::vector<std::string> folded;
    polls = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i + 3 < lines.size() && lines[i] == "Start" && lines[i + 2] == "NACK" && lines[i + 3] == "Stop") {
            ++polls;
            i += 3;
            if (folded.empty() || folded.back() != "polled") folded.push_back("polled");
            continue;
        }
        folded.push_back(lines[i]);
    }
    return folded;
}

// The I2C decoder's arguments for IIC's lines, with the annotations the tests read.
inline const std::string kI2cDecoder =
    "-P i2c:scl=IICSCL:sda=IICSDA -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:"
    "data-read:data-write";

}  // namespace ev40::testing
