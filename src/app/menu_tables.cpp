#include "app/application.h"

#include "app/clipboard.h"
#include "app/help.h"
#include "documents/open_save.h"

namespace vexlin {

std::vector<MenuTable> menu_tables()
{
    return {
        documents_menu(),
        clipboard_menu(),
        help_menu(),
    };
}

}  // namespace vexlin
