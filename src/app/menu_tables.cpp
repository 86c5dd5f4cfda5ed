#include "app/application.h"

#include "documents/open_save.h"

namespace vexlin {

std::vector<MenuTable> menu_tables()
{
    return {
        documents_menu(),
    };
}

}  // namespace vexlin
