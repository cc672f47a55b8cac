#pragma once
#include <string>
#include <string_view>

// Copies for View and Check out go to a folder of the user's own below the temporary folder,
// never into the shared temporary folder itself, where other users could read the plaintext
// or plant links under the names the copies will take.

enum class PrivateFolderResult {
    Ok,
    TooLong,   // the folder's path would pass the platform's limit
    IsLink,    // a symbolic link stands at the folder's name
    NotFolder, // something that is not a folder stands there
    NotOwned,  // the folder belongs to someone else
    Failed,    // it could not be made or checked (error holds errno)
};

// The private folder's name below the temporary folder, for this user.
std::string PrivateFolderName();

// Makes sure "<temp>/<PrivateFolderName()>" is a folder of this user with mode 0700 (made when
// missing, narrowed when it is wider); fills folder with its path on Ok.
PrivateFolderResult PreparePrivateFolder(std::string_view temp, std::string& folder, int& error);
