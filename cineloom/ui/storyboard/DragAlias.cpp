// Resolving the 'alis' flavour of a drop, apart from the movie toolbox's headers.
#include "files/Aliases.h"

OSErr ResolveAliasHandle(Handle alias, FSRef* file) {
    Boolean changed = false;
    return FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(alias), file, &changed);
}
