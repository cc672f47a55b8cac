#pragma once
#include <cstdint>
#include <span>
#include <string>

// Resource and command ids of the desktop program.
enum : unsigned {
    IDD_ABOUTBOX = 100,
    IDD_TESSOR_DIALOG = 102,
    IDS_ABOUTBOX = 101,
    IDS_SOCKETS_INIT_FAILED = 103,
    IDR_MAINFRAME = 128,
    IDR_MAINMENU = 129,
    IDR_TOOLBAR = 130,
    IDI_ADD = 141,
    IDI_CHECKIN = 142,
    IDI_CHECKOUT = 143,
    IDI_DELETE = 144,
    IDI_EXTRACT = 145,
    IDI_HELP = 146,
    IDI_NEW = 147,
    IDI_OPEN = 148,
    IDI_UNDO_CHECKOUT = 149,
    IDI_VIEW = 150,
    IDD_NEWARC = 151,
    IDD_PASSWORD = 152,
    IDR_POPMENU = 153,
    IDD_CHANGE_PASSWORD = 154,

    IDC_LIST = 1000,
    IDC_PROGRESS = 1008,

    ID_FILE_NEW = 32771,
    ID_FILE_OPEN = 32772,
    ID_FILE_SELECTALL = 32773,
    ID_FILE_EXIT = 32774,
    ID_CMD_VIEW = 32775,
    ID_CMD_EXTRACT = 32776,
    ID_CMD_ADD = 32777,
    ID_CMD_DELETE = 32778,
    ID_CMD_CHECKOUT = 32779,
    ID_CMD_CHECKIN = 32780,
    ID_CMD_UNDO_CHECKOUT = 32781,
    ID_FAV_ADD = 32784,
    ID_FAV_ORGANIZE = 32785,
    ID_HELP_HOMEPAGE = 32786,
    ID_HELP_ABOUT = 32787,
    ID_TB_NEW = 32788,
    ID_TB_OPEN = 32789,
    ID_TB_VIEW = 32790,
    ID_TB_EXTRACT = 32791,
    ID_TB_ADD = 32792,
    ID_TB_DELETE = 32793,
    ID_TB_CHECKOUT = 32794,
    ID_TB_CHECKIN = 32795,
    ID_TB_UNDO_CHECKOUT = 32796,
    ID_TB_HELP = 32797,
    IDS_CHANGE_PASSWORD = 32799,
    ID_CMD_CHANGE_PASSWORD = 32800,
    ID_FILE_RELOAD = 32801,  // the window's own: read the archive anew (F5)
    ID_FILE_RESTORE = 32802, // the window's own: go back to the backup
    ID_HELP = 57670,
};

// The string-table entry with this id, or the empty text when there is none. UTF-8.
const char* LoadResString(unsigned id);

// One menu item; id 0 is a separator.
struct MenuItemRes {
    unsigned id;
    const char* text;
};

// One pop-up of a menu.
struct MenuPopupRes {
    const char* text;
    std::span<const MenuItemRes> items;
};

// Menu 129 (the main window's) and menu 153 (the list's context menu).
std::span<const MenuPopupRes> MainMenuRes();
std::span<const MenuPopupRes> PopupMenuRes();

// One toolbar button: its command and the icon shown on it.
struct ToolButtonRes {
    unsigned command;
    unsigned icon;
};

// Toolbar 130, in button order.
std::span<const ToolButtonRes> ToolbarRes();

// The icon resources the toolbar's image list is filled from, in image order.
std::span<const unsigned> ToolbarImageOrder();

// The resource path of an icon in the compiled-in resources.
std::string IconResPath(unsigned icon);
