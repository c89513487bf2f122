// Slideshow driver: start-up, title page, album construction and the slideshow loop.
#include "album.h"
#include "blits.h"
#include "common_types.h"
#include "effects.h"
#include "lcd.h"
#include "segs.h"
#include "system.h"
#include "timers.h"
#include "ts.h"

#define SECS_PER_PACK 3

// Navigation zones of a touch during the show, by x alone.
#define PREVIOUS_MAX_X 140
// Touches with x from 141 to 179 fall between the zones and open the menu.
#define NEXT_MIN_X 180

// One row of the album's construction table.
struct pack_plan_t {
    pf_t effect;
    // Must be a sense the effect accepts; efectoBarras, for one, draws nothing for others.
    uint8 sense;
};

// The images alternate, starting with ARBOL.
static const pack_plan_t album_plan[] = {
    {efectoNulo, NO_APPLY},
    {efectoCuadradoEntrante, NO_APPLY},
    {efectoCuadradoSaliente, NO_APPLY},
    {efectoFlash, NO_APPLY},
    {efectoFlash, NO_APPLY},
    {efectoBarras, HORIZONTAL},
    {efectoBarras, VERTICAL},
    {efectoPeine, HORIZONTAL},
    {efectoPeine, VERTICAL},
    {efectoEmpuje, LEFT},
    {efectoEmpuje, DOWN},
    {efectoEmpuje, RIGHT},
    {efectoEmpuje, UP},
    {efectoBarrido, UP},
    {efectoBarrido, DOWN},
    {efectoBarrido, RIGHT},
    {efectoBarrido, LEFT},
    {efectoRevelado, LEFT},
    {efectoRevelado, DOWN},
    {efectoRevelado, RIGHT},
    {efectoRevelado, UP},
    {efectoCobertura, LEFT},
    {efectoCobertura, DOWN},
    {efectoCobertura, RIGHT},
    {efectoCobertura, UP},
    {efectoDivisionEntrante, HORIZONTAL},
    {efectoDivisionEntrante, VERTICAL},
    {efectoDivisionSaliente, HORIZONTAL},
    {efectoDivisionSaliente, VERTICAL},
};

static void start_up(void)
{
    sys_init();
    segs_init();
    timers_init();
    lcd_init();
    ts_init();
    lcd_clear();
    lcd_on();
    ts_on();
}

// Two pixels share a byte, so the pictures take byte columns 10..73 and 84..147 of the 160.
static void draw_title_page(void)
{
    lcd_putBmp(MINIARBOL, 20, 20, 128, 96);
    lcd_putBmp(MINIPICACHU, 168, 20, 128, 96);
    lcd_puts(20, 130, BLACK, "Demostracion del marco digital");
    lcd_puts(20, 146, BLACK, "pulsa la pantalla para continuar");
}

// Gives each pack its own converted copy of the image. The plan must have no more than MAX_PHOTOS
// rows, as the loop does not check; it has 29. Packs past numPacks stay uninitialised, so indices
// must remain below it.
static void build_album(album_t *album)
{
    uint16 i = 0;
    for (const pack_plan_t &plan : album_plan) {
        pack_t *pack = &album->pack[i];
        lcd_bmp2photo(i % 2 == 0 ? ARBOL : PICACHU, pack->photo);
        pack->secs = SECS_PER_PACK;
        pack->effect = plan.effect;
        pack->sense = plan.sense;
        i++;
    }
    album->numPacks = (uint8)i;
}

static void draw_menu(void)
{
    lcd_draw_hline(0, 319, 179, WHITE, 50);
    lcd_draw_box(0, 179, 100, 239, BLACK, 1);
    lcd_draw_box(219, 179, 319, 239, BLACK, 1);
    lcd_puts_x2(8, 196, BLACK, "SALIR");
    lcd_puts(236, 202, BLACK, "CONTINUAR");
}

// Wraps at the end: with 29 packs, 28 is followed by 0.
static uint16 next(uint16 i, uint8 numPacks)
{
    return i == numPacks - 1 ? 0 : i + 1;
}

// Zero is handled first because i - 1 would become 65535 in the uint16 result.
static uint16 previous(uint16 i, uint8 numPacks)
{
    return i == 0 ? numPacks - 1 : i - 1;
}

// Strictly inside the outline of the "SALIR" button.
static bool on_salir(uint16 x, uint16 y)
{
    return x > 0 && x < 100 && y > 179 && y < 239;
}

// The section attribute stands on a separate declaration because GCC does not accept it after the
// declarator of a definition.
extern "C" int main(void) __attribute__((section(".text.main")));

extern "C" int main(void)
{
    album_t album;  // 1.5 MB: it lives on the supervisor stack, just below its top
    uint16 i;
    uint16 x, y;
    uint16 ms;
    uint8 scancode;
    uint8 salir;

    start_up();
    draw_title_page();
    // This position is not used; the touch only ends the title page, and the album is built after
    // it.
    ts_getpos(&x, &y);
    build_album(&album);

    salir = 1;
    i = 0;
    while (salir) {
        pack_t *pack = &album.pack[i];
        // The product must fit 16 bits: 3 s gives 3000, and 65 s is the largest whole number of
        // seconds that fits.
        ms = (uint16)(pack->secs * 1000);
        pack->effect(pack->photo, pack->sense);
        // The wait starts once the effect has returned, so the transition's own time is not part
        // of secs.
        scancode = ts_timeout_getpos(&x, &y, ms);
        if (scancode == TS_TIMEOUT) {
            i = next(i, album.numPacks);
        } else if (x <= PREVIOUS_MAX_X) {
            i = previous(i, album.numPacks);
        } else if (x >= NEXT_MIN_X) {
            i = next(i, album.numPacks);
        } else {
            draw_menu();
            ts_getpos(&x, &y);
            // Only the "SALIR" area is tested; a touch anywhere else continues the show.
            if (on_salir(x, y)) {
                lcd_clear();
                salir = 0;
            } else {
                // The menu was drawn over the screen, not into pack->photo, so copying the photo
                // removes it. i is unchanged, so the next pass plays the same pack's effect again
                // and starts a new wait.
                lcd_putPhoto(pack->photo);
            }
        }
    }
    return 0;
}
