// The data set read as the start-up reads it, for a caller that must know before its first
// visitor that a visit can run: the same loaders and checks, with nothing shown or written.
#include "app/terminal.h"
#include "platform/runtime.h"

int check_data_set(int argcount) {
    (void)argcount; // no sound, so no setup to ask for
    // Buffers of its own, so that nothing the terminal draws with is touched.
    auto* materials = static_cast<MATERIAL*>(xmalloc(MATLIST_BYTES));
    auto* picture = static_cast<PICTURE*>(xmalloc(sizeof(PICTURE)));
    auto* heights = static_cast<PICTURE*>(xmalloc(sizeof(PICTURE)));
    renderer_init(BUMP_SCALE); // the fonts' relief is read at the scene's bump scale
    loadgfx(DATA_BASE_NAME, materials, picture, heights);
    load_fonts();
    read_compo_list();
    return 0;
}
