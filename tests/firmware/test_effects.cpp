// Every (effect, sense) of the album and the senses each effect must ignore: the end state,
// the photo left unwritten, and the exact sequence of pauses (arguments of sw_delay_ms).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "effect_fixture.h"

namespace ev40 {
namespace {

using Pauses = std::vector<uint32_t>;

// `steps` repetitions of the pauses of one step.
Pauses repeat(int steps, const Pauses& one_step)
{
    // The result is one flat list, as the probe reports it: 120 steps of {4, 4, 1, 1} become 480
    // entries, not 120 groups.
    Pauses all;
    for (int i = 0; i < steps; i++) all.insert(all.end(), one_step.begin(), one_step.end());
    return all;
}

// One row of the table. The test derives both the expected screen and the expected pauses from it,
// and compares the pauses whether or not the effect draws, so a row for an ignored sense has to
// carry kNone.
struct EffectCase {
    const char* label;
    const char* effect;
    // Passed to the effect as a plain number. In the labels 0 is LEFT or HORIZONTAL, 1 RIGHT, 2 UP
    // or VERTICAL, 3 DOWN and 4 NO_APPLY; 5 and 255 lie outside that set.
    uint32_t sense;
    bool draws;     // false: the sense is one the effect ignores
    Pauses pauses;  // in call order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EffectCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.label; }

// An empty list is a real expectation: the effect must not call sw_delay_ms even once.
const Pauses kNone{};
// One step is one rectangle, with a pause for each of its four edges: 480 pauses that add up to
// 1200 ms.
const Pauses kSquares = repeat(120, {4, 4, 1, 1});

// The step counts follow from a screen of 160 columns by 240 rows. Empuje takes a step per column
// or row, the Division effects draw two lines per step and need 80 or 120, and Revelado and
// Cobertura pause 159 or 239 times because their last line is completed after the final pause.
const EffectCase kCases[] = {
    {"Nulo_NO_APPLY", "efectoNulo", 4, true, kNone},
    {"Nulo_LEFT", "efectoNulo", 0, true, kNone},
    {"CuadradoEntrante_NO_APPLY", "efectoCuadradoEntrante", 4, true, kSquares},
    {"CuadradoEntrante_LEFT", "efectoCuadradoEntrante", 0, true, kSquares},
    {"CuadradoSaliente_NO_APPLY", "efectoCuadradoSaliente", 4, true, kSquares},
    {"CuadradoSaliente_DOWN", "efectoCuadradoSaliente", 3, true, kSquares},
    {"Flash_NO_APPLY", "efectoFlash", 4, true, kNone},
    {"Flash_UP", "efectoFlash", 2, true, kNone},
    {"Barras_HORIZONTAL", "efectoBarras", 0, true, repeat(240, {4})},
    {"Barras_VERTICAL", "efectoBarras", 2, true, repeat(160, {2})},
    {"Barras_ignores_1", "efectoBarras", 1, false, kNone},
    {"Barras_ignores_3", "efectoBarras", 3, false, kNone},
    {"Barras_ignores_NO_APPLY", "efectoBarras", 4, false, kNone},
    {"Peine_HORIZONTAL", "efectoPeine", 0, true, kNone},
    {"Peine_VERTICAL", "efectoPeine", 2, true, kNone},
    {"Peine_ignores_1", "efectoPeine", 1, false, kNone},
    {"Peine_ignores_3", "efectoPeine", 3, false, kNone},
    {"Peine_ignores_NO_APPLY", "efectoPeine", 4, false, kNone},
    {"Empuje_LEFT", "efectoEmpuje", 0, true, repeat(160, {4})},
    {"Empuje_DOWN", "efectoEmpuje", 3, true, repeat(240, {2})},
    {"Empuje_RIGHT", "efectoEmpuje", 1, true, repeat(160, {4})},
    {"Empuje_UP", "efectoEmpuje", 2, true, repeat(240, {2})},
    {"Empuje_ignores_NO_APPLY", "efectoEmpuje", 4, false, kNone},
    {"Barrido_UP", "efectoBarrido", 2, true, repeat(240, {4})},
    {"Barrido_DOWN", "efectoBarrido", 3, true, repeat(240, {4})},
    {"Barrido_RIGHT", "efectoBarrido", 1, true, repeat(160, {5})},
    {"Barrido_LEFT", "efectoBarrido", 0, true, repeat(160, {5})},
    {"Barrido_ignores_NO_APPLY", "efectoBarrido", 4, false, kNone},
    {"Revelado_LEFT", "efectoRevelado", 0, true, repeat(159, {6})},
    {"Revelado_DOWN", "efectoRevelado", 3, true, repeat(239, {3})},
    {"Revelado_RIGHT", "efectoRevelado", 1, true, repeat(159, {6})},
    {"Revelado_UP", "efectoRevelado", 2, true, repeat(239, {3})},
    {"Revelado_ignores_NO_APPLY", "efectoRevelado", 4, false, kNone},
    {"Cobertura_LEFT", "efectoCobertura", 0, true, repeat(159, {6})},
    {"Cobertura_DOWN", "efectoCobertura", 3, true, repeat(239, {3})},
    {"Cobertura_RIGHT", "efectoCobertura", 1, true, repeat(159, {6})},
    {"Cobertura_UP", "efectoCobertura", 2, true, repeat(239, {3})},
    {"Cobertura_ignores_NO_APPLY", "efectoCobertura", 4, false, kNone},
    {"DivisionEntrante_HORIZONTAL", "efectoDivisionEntrante", 0, true, repeat(80, {10})},
    {"DivisionEntrante_VERTICAL", "efectoDivisionEntrante", 2, true, repeat(120, {10})},
    {"DivisionEntrante_RIGHT", "efectoDivisionEntrante", 1, true, repeat(80, {10})},
    {"DivisionEntrante_DOWN", "efectoDivisionEntrante", 3, true, repeat(120, {10})},
    {"DivisionEntrante_ignores_NO_APPLY", "efectoDivisionEntrante", 4, false, kNone},
    {"DivisionSaliente_HORIZONTAL", "efectoDivisionSaliente", 0, true, repeat(80, {10})},
    {"DivisionSaliente_VERTICAL", "efectoDivisionSaliente", 2, true, repeat(120, {10})},
    {"DivisionSaliente_RIGHT", "efectoDivisionSaliente", 1, true, repeat(80, {10})},
    {"DivisionSaliente_DOWN", "efectoDivisionSaliente", 3, true, repeat(120, {10})},
    {"DivisionSaliente_ignores_NO_APPLY", "efectoDivisionSaliente", 4, false, kNone},
    {"Empuje_ignores_255", "efectoEmpuje", 255, false, kNone},
    {"DivisionSaliente_ignores_5", "efectoDivisionSaliente", 5, false, kNone},
};

class EffectEndState : public EffectBoard, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(EffectEndState, ScreenPhotoAndPauses)
{
    const EffectCase& c = GetParam();
    // The two pictures have to differ, or a screen left untouched would pass for a finished
    // transition.
    const Frame old_picture = random_frame(1);
    const Frame photo = random_frame(2);
    set_up_pictures(old_picture, photo);
    // Replace mode records each argument and returns at once, so the pauses cost no virtual time.
    // The probe has to be in place before the effect runs to catch the first one.
    EntryProbe pauses(board, "sw_delay_ms", EntryProbe::Mode::Replace);

    run_effect(c.effect, c.sense);

    EXPECT_TRUE(photo_now() == photo) << "the effect wrote its photo";
    EXPECT_TRUE(screen() == (c.draws ? photo : old_picture))
        << (c.draws ? "the screen is not the photo" : "an ignored sense changed the screen");
    // Compares number, values and order together: {4, 1, 4, 1} fails against {4, 4, 1, 1} although
    // the sum is the same.
    EXPECT_EQ(pauses.first_args(), c.pauses);
}

// The label becomes the last part of the test name, so labels must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AlbumSenses, EffectEndState, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ev40
