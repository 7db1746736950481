#pragma once
// The change check every setter of a scene object makes: store only a different value, and say so.

template <class T>
bool StoreChanged(T& Field, const T& Value)
{
    if (Field == Value)
        return false;
    Field = Value;
    return true;
}
