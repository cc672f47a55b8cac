<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Tessor</name>
    <message>
        <source>%1 项</source>
        <translation>%1 items</translation>
    </message>
    <message>
        <source>%1%2失败：%3。</source>
        <translation>Could not %1 %2: %3.</translation>
    </message>
    <message>
        <source>%1不存在</source>
        <translation>%1 does not exist</translation>
    </message>
    <message>
        <source>%1不存在或无法读取</source>
        <translation>%1 does not exist or cannot be read</translation>
    </message>
    <message>
        <source>%1不是加密文档</source>
        <translation>%1 is not an archive</translation>
    </message>
    <message>
        <source>%1在写入新加密文档期间出现了另一个文件，已保留该文件</source>
        <translation>another file appeared at %1 while the new archive was written; that file was kept</translation>
    </message>
    <message>
        <source>%1失败</source>
        <translation>Could not %1</translation>
    </message>
    <message>
        <source>%1失败：%2。</source>
        <translation>Could not %1: %2.</translation>
    </message>
    <message>
        <source>%1就是加密文档本身或它的备份，或者包含它们，不能加入</source>
        <translation>%1 is the archive itself or its backup, or holds them, and cannot be added</translation>
    </message>
    <message>
        <source>%1已不存在，已从最近打开的加密文档中删除。</source>
        <translation>%1 no longer exists and was removed from the archives last opened.</translation>
    </message>
    <message>
        <source>%1已有一份签出的副本，为保护其中的修改，不能覆盖它</source>
        <translation>%1 already holds a checked-out copy; it is not overwritten, to keep its changes</translation>
    </message>
    <message>
        <source>%1已经存在。要替换它吗?</source>
        <translation>%1 exists. Replace it?</translation>
    </message>
    <message>
        <source>%1所在的磁盘是只读的</source>
        <translation>the disk holding %1 is read-only</translation>
    </message>
    <message>
        <source>%1时有 %2 项未能完成</source>
        <translation>%2 items could not be done (%1)</translation>
    </message>
    <message>
        <source>%1是打开着的加密文档本身或它的备份，已拒绝</source>
        <translation>%1 is the open archive itself or its backup and was refused</translation>
    </message>
    <message>
        <source>%1是链接、特殊文件或放错了地方的文件夹，不是普通文件或文件夹</source>
        <translation>%1 is a link, a special file or a misplaced folder, not a plain file or folder</translation>
    </message>
    <message>
        <source>%1有 %2 个签出的副本，其中 %3 个已修改。

是：全部签入后继续
否：保留副本并继续（下次打开时可以签入）
取消：留在此文档</source>
        <translation>%1 has %2 checked-out copies, %3 of them changed.

Yes: check them all in and go on
No: keep the copies and go on (they can be checked in at the next opening)
Cancel: stay in this archive</translation>
    </message>
    <message>
        <source>%1的层次太深，超出了加密文档允许的深度</source>
        <translation>%1 is nested deeper than an archive allows</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Tessor 1.0 版</source>
        <translation>Tessor version 1.0</translation>
    </message>
    <message>
        <source>Windows 通信端口初始化失败。</source>
        <translation>Windows sockets initialization failed.</translation>
    </message>
    <message>
        <source>“%1”</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>上次签出的副本中有 %1 个已修改：%2。要现在签入它们吗?

选择“否”，它们保持签出，可以以后签入或取消签出。</source>
        <translation>%1 of the copies checked out last time were changed: %2. Check them in now?

With “No” they stay checked out, to be checked in or undone later.</translation>
    </message>
    <message>
        <source>不能使用存放副本的文件夹%1：它属于其他用户，已拒绝。</source>
        <translation>Cannot use the folder for copies %1: it belongs to another user and was refused.</translation>
    </message>
    <message>
        <source>不能使用存放副本的文件夹%1：路径太长。</source>
        <translation>Cannot use the folder for copies %1: the path is too long.</translation>
    </message>
    <message>
        <source>不能使用存放副本的文件夹%1：那里已有一个不是文件夹的文件。</source>
        <translation>Cannot use the folder for copies %1: a file that is not a folder is there.</translation>
    </message>
    <message>
        <source>不能使用存放副本的文件夹%1：那里是一个符号链接，可能被他人设置，已拒绝。</source>
        <translation>Cannot use the folder for copies %1: it is a symbolic link, perhaps set by someone else, and was refused.</translation>
    </message>
    <message>
        <source>主页</source>
        <translation>Home page</translation>
    </message>
    <message>
        <source>以下签出的副本已修改：%1。取消签出会删除这些副本，其中的修改将丢失。要继续吗?</source>
        <translation>These checked-out copies were changed: %1. Undoing the check-out removes them and their changes are lost. Go on?</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>修改密码</source>
        <comment>toolbar</comment>
        <translation>Change password</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>全选(&amp;A)</source>
        <translation>Select &amp;all</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>关于 Tessor</source>
        <translation>About Tessor</translation>
    </message>
    <message>
        <source>关于 Tessor(&amp;A)...</source>
        <translation>&amp;About Tessor...</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>内容或加密文档将超过格式允许的 2 GiB 上限</source>
        <translation>a content or the archive would pass the format's 2 GiB limit</translation>
    </message>
    <message>
        <source>写出文件时</source>
        <translation>while writing the files out, </translation>
    </message>
    <message>
        <source>写加密文档的新版本时</source>
        <translation>while writing the archive's new version, </translation>
    </message>
    <message>
        <source>创建加密文档</source>
        <comment>action</comment>
        <translation>create the archive</translation>
    </message>
    <message>
        <source>创建加密文档失败!</source>
        <translation>Could not create the archive!</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>action</comment>
        <translation>delete</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>toolbar</comment>
        <translation>Delete</translation>
    </message>
    <message>
        <source>删除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>删除(&amp;Delete)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>删除选中的 %1 个条目?</source>
        <translation>Delete the %1 selected entries?</translation>
    </message>
    <message>
        <source>副本%1已经存在，并且与程序写出的不同。要用加密文档中的内容替换它吗?</source>
        <translation>The copy %1 exists and differs from what the program wrote. Replace it with the archive's content?</translation>
    </message>
    <message>
        <source>加入收藏(&amp;A)</source>
        <translation>&amp;Add to favourites</translation>
    </message>
    <message>
        <source>加密文档</source>
        <translation>the archive</translation>
    </message>
    <message>
        <source>加密文档(*.tzr)|*.tzr||</source>
        <translation>Archives (*.tzr)|*.tzr||</translation>
    </message>
    <message>
        <source>加密文档,一个文件保管全部资料</source>
        <translation>All your files in one file</translation>
    </message>
    <message>
        <source>加密文档中找不到该项</source>
        <translation>the archive holds no such entry</translation>
    </message>
    <message>
        <source>加密文档已经损坏</source>
        <translation>the archive is damaged</translation>
    </message>
    <message>
        <source>加密文档已被其他程序修改，请重新打开它</source>
        <translation>another program changed the archive; open it again</translation>
    </message>
    <message>
        <source>发生错误：%1（代码 %2）</source>
        <translation>an error occurred: %1 (code %2)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取消</source>
        <comment>toolbar</comment>
        <translation>Undo check-out</translation>
    </message>
    <message>
        <source>取消签出</source>
        <comment>action</comment>
        <translation>undo the check-out of</translation>
    </message>
    <message>
        <source>取消签出(&amp;U)</source>
        <translation>&amp;Undo check-out</translation>
    </message>
    <message>
        <source>取消签出(&amp;Uncheck Out)</source>
        <translation>&amp;Undo check-out</translation>
    </message>
    <message>
        <source>另一个操作正在进行，请等它结束</source>
        <translation>another operation is running; wait until it ends</translation>
    </message>
    <message>
        <source>另一个程序替换了本次修改所建的文件，未把它放入原位，加密文档保持修改前的版本</source>
        <translation>another program replaced the file this change made; it was not put in place and the archive keeps its version from before the change</translation>
    </message>
    <message>
        <source>命令(&amp;C)</source>
        <translation>&amp;Commands</translation>
    </message>
    <message>
        <source>增加</source>
        <comment>action</comment>
        <translation>add</translation>
    </message>
    <message>
        <source>增加</source>
        <comment>toolbar</comment>
        <translation>Add</translation>
    </message>
    <message>
        <source>增加(&amp;A)</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>增加(&amp;Add)</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>the password is wrong</translation>
    </message>
    <message>
        <source>密码长度不能大于16位</source>
        <translation>The password must have at most 16 characters</translation>
    </message>
    <message>
        <source>密码长度不能小于6位</source>
        <translation>The password must have at least 6 characters</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>已停止：加密文档保持原样</source>
        <translation>Stopped: the archive is as it was</translation>
    </message>
    <message>
        <source>已停止：已写出 %1 个文件</source>
        <translation>Stopped: %1 files were written</translation>
    </message>
    <message>
        <source>已停止：部分文件已写出到 %1</source>
        <translation>Stopped: some files were written to %1</translation>
    </message>
    <message>
        <source>已删除 %1 个条目</source>
        <translation>Deleted %1 entries</translation>
    </message>
    <message>
        <source>已加入收藏：%1</source>
        <translation>Added to favourites: %1</translation>
    </message>
    <message>
        <source>已取消签出 %1 个文件</source>
        <translation>Undid the check-out of %1 files</translation>
    </message>
    <message>
        <source>已增加 %1</source>
        <translation>Added %1</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>已打开 %1</source>
        <translation>Opened %1</translation>
    </message>
    <message>
        <source>已签入 %1 个文件</source>
        <translation>Checked in %1 files</translation>
    </message>
    <message>
        <source>已签出 %1 个文件</source>
        <translation>Checked out %1 files</translation>
    </message>
    <message>
        <source>已解包 %1 个文件到 %2</source>
        <translation>Extracted %1 files to %2</translation>
    </message>
    <message>
        <source>帮助</source>
        <comment>toolbar</comment>
        <translation>Help</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>帮助主题</source>
        <translation>Help topics</translation>
    </message>
    <message>
        <source>当前文件夹中已有与%1同名的项，请先删除原有的项</source>
        <translation>the current folder already holds an entry named %1; delete it first</translation>
    </message>
    <message>
        <source>当前文件夹中已有同名的项，请先删除原有的项</source>
        <translation>the current folder already holds an entry of that name; delete it first</translation>
    </message>
    <message>
        <source>当前文件夹中的文件</source>
        <translation>the files of the current folder</translation>
    </message>
    <message>
        <source>所选文件夹</source>
        <translation>the chosen folder</translation>
    </message>
    <message>
        <source>所选路径</source>
        <translation>the chosen path</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>打开</source>
        <comment>toolbar</comment>
        <translation>Open</translation>
    </message>
    <message>
        <source>打开(&amp;O)</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>打开加密文档</source>
        <comment>action</comment>
        <translation>open the archive</translation>
    </message>
    <message>
        <source>打开加密文档失败,密码错误或者文档已经损坏!</source>
        <translation>Could not open the archive: the password is wrong or the archive is damaged!</translation>
    </message>
    <message>
        <source>操作</source>
        <comment>action</comment>
        <translation>do it</translation>
    </message>
    <message>
        <source>操作已取消，加密文档保持原样</source>
        <translation>the operation was cancelled; the archive is as it was</translation>
    </message>
    <message>
        <source>收藏(&amp;F)</source>
        <translation>F&amp;avourites</translation>
    </message>
    <message>
        <source>收藏的加密文档%1已不存在。</source>
        <translation>The favourite archive %1 no longer exists.</translation>
    </message>
    <message>
        <source>整理收藏</source>
        <translation>Organize favourites</translation>
    </message>
    <message>
        <source>整理收藏(&amp;C)</source>
        <translation>&amp;Organize favourites</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>the file</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>新建</source>
        <comment>toolbar</comment>
        <translation>New</translation>
    </message>
    <message>
        <source>新建(&amp;N)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>无法保存设置：收藏没有改变，原有的设置保持不变。</source>
        <translation>Could not save the settings: the favourites did not change, the settings stay as they were.</translation>
    </message>
    <message>
        <source>无法写入%1</source>
        <translation>cannot write %1</translation>
    </message>
    <message>
        <source>无法写入签出记录%1：下次打开时将找不到这些签出的副本。</source>
        <translation>Could not write the record of check-outs %1: the next opening will not find these checked-out copies.</translation>
    </message>
    <message>
        <source>无法删除%1</source>
        <translation>cannot remove %1</translation>
    </message>
    <message>
        <source>无法定位%1中的读写位置</source>
        <translation>cannot seek in %1</translation>
    </message>
    <message>
        <source>无法建立存放副本的文件夹%1%2。</source>
        <translation>Could not make the folder for copies %1%2.</translation>
    </message>
    <message>
        <source>无法打开加密文档%1</source>
        <translation>cannot open the archive %1</translation>
    </message>
    <message>
        <source>无法把%1可靠地写入磁盘</source>
        <translation>cannot write %1 safely to the disk</translation>
    </message>
    <message>
        <source>无法读取%1</source>
        <translation>cannot read %1</translation>
    </message>
    <message>
        <source>无法重命名%1</source>
        <translation>cannot rename %1</translation>
    </message>
    <message>
        <source>AES-256 新格式</source>
        <translation>AES-256 new format</translation>
    </message>
    <message>
        <source>普通</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>替换加密文档时</source>
        <translation>while replacing the archive, </translation>
    </message>
    <message>
        <source>有文件处于签出状态，请先签入或取消签出</source>
        <translation>files are checked out; check them in or undo the check-out first</translation>
    </message>
    <message>
        <source>条目%1超过格式允许的 2 GiB 上限</source>
        <translation>the entry %1 is larger than the format's 2 GiB limit</translation>
    </message>
    <message>
        <source>条目名称不安全（为空、为“.”或“..”，或含有“/”或“\”），已拒绝</source>
        <translation>the entry's name is unsafe (empty, “.” or “..”, or holding “/” or “\”) and was refused</translation>
    </message>
    <message>
        <source>查看</source>
        <comment>action</comment>
        <translation>view</translation>
    </message>
    <message>
        <source>查看</source>
        <comment>toolbar</comment>
        <translation>View</translation>
    </message>
    <message>
        <source>查看(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>查看(&amp;View)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>查看时写出的副本%1在查看后被修改过，已保留在原处；其他查看副本已删除。</source>
        <translation>The copies written for viewing %1 were changed after viewing and were kept where they are; the other viewed copies were removed.</translation>
    </message>
    <message>
        <source>检查签出的副本时</source>
        <translation>while checking the checked-out copy, </translation>
    </message>
    <message>
        <source>没有写入%1的权限</source>
        <translation>no permission to write %1</translation>
    </message>
    <message>
        <source>没有能打开%1的程序。</source>
        <translation>No program can open %1.</translation>
    </message>
    <message>
        <source>没有访问%1的权限</source>
        <translation>no permission to access %1</translation>
    </message>
    <message>
        <source>目标位置</source>
        <translation>the target</translation>
    </message>
    <message>
        <source>目标文件夹%1不存在</source>
        <translation>the target folder %1 does not exist</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>确认关闭已经打开的加密文档?</source>
        <translation>Close the archive that is open?</translation>
    </message>
    <message>
        <source>磁盘空间已满，无法写入%1</source>
        <translation>the disk is full: cannot write %1</translation>
    </message>
    <message>
        <source>磁盘配额已用完，无法写入%1</source>
        <translation>the disk quota is used up: cannot write %1</translation>
    </message>
    <message>
        <source>等</source>
        <translation> and more</translation>
    </message>
    <message>
        <source>等 %1 项</source>
        <translation> and others, %1 in all</translation>
    </message>
    <message>
        <source>签入</source>
        <comment>action</comment>
        <translation>check in</translation>
    </message>
    <message>
        <source>签入</source>
        <comment>toolbar</comment>
        <translation>Check in</translation>
    </message>
    <message>
        <source>签入(&amp;I)</source>
        <translation>Check &amp;in</translation>
    </message>
    <message>
        <source>签入(Check &amp;In)</source>
        <translation>Check &amp;in</translation>
    </message>
    <message>
        <source>签出</source>
        <comment>action</comment>
        <translation>check out</translation>
    </message>
    <message>
        <source>签出</source>
        <comment>toolbar</comment>
        <translation>Check out</translation>
    </message>
    <message>
        <source>签出(&amp;O)</source>
        <translation>Check &amp;out</translation>
    </message>
    <message>
        <source>签出(Check &amp;Out)</source>
        <translation>Check &amp;out</translation>
    </message>
    <message>
        <source>签出的副本%1已不存在</source>
        <translation>the checked-out copy %1 no longer exists</translation>
    </message>
    <message>
        <source>解包</source>
        <comment>toolbar</comment>
        <translation>Extract</translation>
    </message>
    <message>
        <source>解包(&amp;E)</source>
        <translation>&amp;Extract</translation>
    </message>
    <message>
        <source>解包(&amp;Extract)</source>
        <translation>&amp;Extract</translation>
    </message>
    <message>
        <source>解包到</source>
        <comment>action</comment>
        <translation>extract to</translation>
    </message>
    <message>
        <source>解包到%1时有 %2 项未能写出</source>
        <translation>Extracting to %1, %2 items could not be written</translation>
    </message>
    <message>
        <source>设置加密属性</source>
        <translation>Encryption settings</translation>
    </message>
    <message>
        <source>该位置</source>
        <translation>that place</translation>
    </message>
    <message>
        <source>该文件</source>
        <translation>the file</translation>
    </message>
    <message>
        <source>该文件没有签出</source>
        <translation>the file is not checked out</translation>
    </message>
    <message>
        <source>请再次输入密码:</source>
        <translation>Once more:</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter the password</translation>
    </message>
    <message>
        <source>请输入密码 - </source>
        <translation>Enter the password - </translation>
    </message>
    <message>
        <source>请输入密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>请选择加密类型</source>
        <translation>Please choose the cipher</translation>
    </message>
    <message>
        <source>请选择加密类型:</source>
        <translation>Cipher:</translation>
    </message>
    <message>
        <source>请选择文件!</source>
        <translation>Please select a file!</translation>
    </message>
    <message>
        <source>读写%1时磁盘出错</source>
        <translation>the disk failed while reading or writing %1</translation>
    </message>
    <message>
        <source>读取加密文档时</source>
        <translation>while reading the archive, </translation>
    </message>
    <message>
        <source>读取文件时</source>
        <translation>while reading the files, </translation>
    </message>
    <message>
        <source>路径%1太长</source>
        <translation>the path %1 is too long</translation>
    </message>
    <message>
        <source>输入的密码不同</source>
        <translation>The passwords entered differ</translation>
    </message>
    <message>
        <source>退出(&amp;E)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>重新读取(&amp;R)</source>
        <translation>&amp;Reload</translation>
    </message>
    <message>
        <source>锁定加密文档时</source>
        <translation>while locking the archive, </translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>，%1</source>
        <translation>, %1</translation>
    </message>
    <message>
        <source>，路径 %1</source>
        <translation>, path %1</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>恢复上一版本(&amp;B)…</source>
        <translation>Restore &amp;Previous Version…</translation>
    </message>
    <message>
        <source>打开的是备份“%1”，只能查看和解压，不能修改。
要修改它，请先打开“%2”，用“文件”菜单的“恢复上一版本”把它恢复。</source>
        <translation>“%1” is a backup: it can be viewed and extracted, not changed.
To change it, open “%2” and restore it first with File, Restore Previous Version.</translation>
    </message>
    <message>
        <source>有文件已签出。请先签入或撤销签出，再恢复上一版本。</source>
        <translation>Files are checked out. Check them in or undo the check-out before restoring the previous version.</translation>
    </message>
    <message>
        <source>要恢复上一版本吗？

备份“%1”保存于 %2。恢复后它成为“%3”，当前版本成为备份；再恢复一次即可换回。</source>
        <translation>Restore the previous version?

The backup “%1” was saved at %2. It becomes “%3” and the current version becomes the backup; restoring again switches back.</translation>
    </message>
    <message>
        <source>“%1”没有备份，无法恢复上一版本。</source>
        <translation>“%1” has no backup: there is no previous version to restore.</translation>
    </message>
    <message>
        <source>无法恢复“%1”的上一版本：%2。</source>
        <translation>Could not restore the previous version of “%1”: %2.</translation>
    </message>
    <message>
        <source>已恢复上一版本（%1 的备份）</source>
        <translation>Restored the previous version (the backup of %1)</translation>
    </message>
    <message>
        <source>已打开备份（只读）：%1</source>
        <translation>Opened the backup (read-only): %1</translation>
    </message>
    <message>
        <source>加密文档(*.tzr)|*.tzr|加密文档的备份(*.tzr.bak)|*.tzr.bak||</source>
        <translation>Archives (*.tzr)|*.tzr|Archive backups (*.tzr.bak)|*.tzr.bak||</translation>
    </message>
    <message>
        <source>密码长度不能大于1023位</source>
        <translation>The password must have at most 1023 characters</translation>
    </message>
    <message>
        <source>新密码与当前密码相同</source>
        <translation>The new password is the current one</translation>
    </message>
    <message>
        <source>密码不能含有空字符</source>
        <translation>The password cannot contain a NUL character</translation>
    </message>
    <message>
        <source>请输入当前密码</source>
        <translation>Please enter the current password</translation>
    </message>
    <message>
        <source>当前密码不正确，请重新输入。</source>
        <translation>The current password is wrong. Please enter it again.</translation>
    </message>
    <message>
        <source>请输入当前密码:</source>
        <translation>Current password:</translation>
    </message>
    <message>
        <source>请输入新密码:</source>
        <translation>New password:</translation>
    </message>
    <message>
        <source>请再次输入新密码:</source>
        <translation>Once more:</translation>
    </message>
    <message>
        <source>修改密码 - </source>
        <translation>Change password - </translation>
    </message>
    <message>
        <source>修改密码</source>
        <comment>action</comment>
        <translation>change the password</translation>
    </message>
    <message>
        <source>已修改密码</source>
        <translation>Password changed</translation>
    </message>
    <message>
        <source>密码已修改，打开着的加密文档使用新密码。

备份%1仍然可以用旧密码打开。要删除这个备份吗?</source>
        <translation>The password was changed; the open archive now uses the new one.

The backup %1 still opens with the old password. Remove the backup?</translation>
    </message>
    <message>
        <source>已修改密码，旧备份已删除</source>
        <translation>Password changed, old backup removed</translation>
    </message>
    <message>
        <source>没有删除备份%1：%2。</source>
        <translation>The backup %1 was not removed: %2.</translation>
    </message>
    <message>
        <source>新密码的长度不符合这种加密文档的要求</source>
        <translation>the new password's length does not suit this kind of archive</translation>
    </message>
    <message>
        <source>备份已不存在，或者那里已是另一个文件</source>
        <translation>the backup is gone, or another file stands at its name</translation>
    </message>
    <message>
        <source>密钥文件:</source>
        <translation>Key file:</translation>
    </message>
    <message>
        <source>密钥文件(可不选):</source>
        <translation>Key file (if any):</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>请选择密钥文件</source>
        <translation>Please choose the key file</translation>
    </message>
    <message>
        <source>所有文件(*)|*||</source>
        <translation>All files (*)|*||</translation>
    </message>
    <message>
        <source>打开加密文档失败,密码或密钥文件错误!</source>
        <translation>Could not open the archive: the password or the key file is wrong!</translation>
    </message>
    <message>
        <source>无法读取密钥文件%1</source>
        <translation>cannot read the key file %1</translation>
    </message>
</context>
</TS>
