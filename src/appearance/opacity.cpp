#include "appearance/opacity.h"

#include "app/app_state.h"

namespace vexlin {

namespace {

void set_opacity(AppState& state, qreal opacity)
{
    state.root->setWindowOpacity(opacity);
}

}  // namespace

void pro_zr(AppState& state) { set_opacity(state, 0.9); }
void pro_zr1(AppState& state) { set_opacity(state, 0.8); }
void pro_zr2(AppState& state) { set_opacity(state, 0.7); }
void pro_zr3(AppState& state) { set_opacity(state, 0.6); }
void pro_zr4(AppState& state) { set_opacity(state, 0.5); }
void nepro_zr(AppState& state) { set_opacity(state, 1.0); }

MenuTable opacity_menu()
{
    struct Row {
        QString label;
        QString name;
        void (*command)(AppState&);
    };
    const Row rows[] = {
        {QStringLiteral("0.9"), QStringLiteral("pro_zr"), pro_zr},
        {QStringLiteral("0.8"), QStringLiteral("pro_zr1"), pro_zr1},
        {QStringLiteral("0.7"), QStringLiteral("pro_zr2"), pro_zr2},
        {QStringLiteral("0.6"), QStringLiteral("pro_zr3"), pro_zr3},
        {QStringLiteral("0.5"), QStringLiteral("pro_zr4"), pro_zr4},
        {QStringLiteral("Не прозрачно"), QStringLiteral("nepro_zr"), nepro_zr},
    };
    MenuTable table;
    int position = 0;
    for (const Row& row : rows)
        table.push_back({Cascade::opacity, MenuItem::entry(++position, row.label, row.name, row.command)});
    return table;
}

}  // namespace vexlin
