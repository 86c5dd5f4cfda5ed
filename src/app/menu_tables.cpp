#include "app/application.h"

#include "app/clipboard.h"
#include "app/closing.h"
#include "app/help.h"
#include "documents/open_save.h"
#include "festive/new_year_page.h"

namespace vexlin {

std::vector<MenuTable> menu_tables()
{
    return {
        documents_menu(),
        clipboard_menu(),
        help_menu(),
        closing_menu(),
        new_year_page_menu(),
    };
}

}  // namespace vexlin
