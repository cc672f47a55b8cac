#include "res/Resource.h"

#include <array>

namespace {

struct StringRes {
    unsigned id;
    const char* text;
};

constexpr StringRes kStrings[] = {
    {IDS_ABOUTBOX, "关于 Tessor(&A)..."},
    {IDS_SOCKETS_INIT_FAILED, "Windows 通信端口初始化失败。"},
    {ID_TB_NEW, "新建"},
    {ID_TB_OPEN, "打开"},
    {ID_TB_VIEW, "查看"},
    {ID_TB_EXTRACT, "解包"},
    {ID_TB_ADD, "增加"},
    {ID_TB_DELETE, "删除"},
    {ID_TB_CHECKOUT, "签出"},
    {ID_TB_CHECKIN, "签入"},
    {ID_TB_UNDO_CHECKOUT, "取消"},
    {ID_TB_HELP, "帮助"},
    {IDS_CHANGE_PASSWORD, "修改密码"},
};

constexpr MenuItemRes kFileItems[] = {
    {ID_FILE_NEW, "新建(&N)"},
    {ID_FILE_OPEN, "打开(&O)"},
    {ID_FILE_SELECTALL, "全选(&A)"},
    {ID_FILE_EXIT, "退出(&E)"},
};
constexpr MenuItemRes kCommandItems[] = {
    {ID_CMD_VIEW, "查看(&V)"},
    {ID_CMD_EXTRACT, "解包(&E)"},
    {ID_CMD_ADD, "增加(&A)"},
    {ID_CMD_DELETE, "删除(&D)"},
    {ID_CMD_CHECKOUT, "签出(&O)"},
    {ID_CMD_CHECKIN, "签入(&I)"},
    {ID_CMD_UNDO_CHECKOUT, "取消签出(&U)"},
    {0, ""},
    {ID_CMD_CHANGE_PASSWORD, "修改密码"},
};
constexpr MenuItemRes kFavouriteItems[] = {
    {ID_FAV_ADD, "加入收藏(&A)"},
    {ID_FAV_ORGANIZE, "整理收藏(&C)"},
};
constexpr MenuItemRes kHelpItems[] = {
    {ID_HELP, "帮助主题"},
    {ID_HELP_HOMEPAGE, "主页"},
    {ID_HELP_ABOUT, "关于"},
};
constexpr MenuPopupRes kMainMenu[] = {
    {"文件(&F)", kFileItems},
    {"命令(&C)", kCommandItems},
    {"收藏(&F)", kFavouriteItems},
    {"帮助(&H)", kHelpItems},
};

constexpr MenuItemRes kPopItems[] = {
    {ID_CMD_VIEW, "查看(&View)"},
    {ID_CMD_EXTRACT, "解包(&Extract)"},
    {ID_CMD_ADD, "增加(&Add)"},
    {ID_CMD_DELETE, "删除(&Delete)"},
    {ID_CMD_CHECKIN, "签入(Check &In)"},
    {ID_CMD_CHECKOUT, "签出(Check &Out)"},
    {ID_CMD_UNDO_CHECKOUT, "取消签出(&Uncheck Out)"},
};
constexpr MenuPopupRes kPopMenu[] = {
    {"pop", kPopItems},
};

constexpr ToolButtonRes kToolbar[] = {
    {ID_TB_NEW, IDI_NEW},
    {ID_TB_OPEN, IDI_OPEN},
    {ID_TB_VIEW, IDI_VIEW},
    {ID_TB_EXTRACT, IDI_EXTRACT},
    {ID_TB_ADD, IDI_ADD},
    {ID_TB_DELETE, IDI_DELETE},
    {ID_TB_CHECKOUT, IDI_CHECKOUT},
    {ID_TB_CHECKIN, IDI_CHECKIN},
    {ID_TB_UNDO_CHECKOUT, IDI_UNDO_CHECKOUT},
    {ID_TB_HELP, IDI_HELP},
};

constexpr std::array<unsigned, 10> kImageOrder = {
    IDI_NEW,    IDI_OPEN,     IDI_VIEW,    IDI_EXTRACT,       IDI_ADD,
    IDI_DELETE, IDI_CHECKOUT, IDI_CHECKIN, IDI_UNDO_CHECKOUT, IDI_HELP,
};

} // namespace

const char* LoadResString(unsigned id) {
    for (const StringRes& entry : kStrings) {
        if (entry.id == id)
            return entry.text;
    }
    return "";
}

std::span<const MenuPopupRes> MainMenuRes() {
    return kMainMenu;
}
std::span<const MenuPopupRes> PopupMenuRes() {
    return kPopMenu;
}
std::span<const ToolButtonRes> ToolbarRes() {
    return kToolbar;
}
std::span<const unsigned> ToolbarImageOrder() {
    return kImageOrder;
}

std::string IconResPath(unsigned icon) {
    return ":/icons/" + std::to_string(icon) + ".svg";
}
