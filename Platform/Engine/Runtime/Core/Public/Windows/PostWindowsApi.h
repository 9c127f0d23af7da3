// After Windows headers: drops the Windows macros whose names collide with the engine's
// (UpdateResource, GetObject, DrawText, ...), so engine calls such as Texture->UpdateResource()
// keep their meaning. No include guard: included after each stretch of Windows headers.
#undef UpdateResource
#undef GetObject
#undef DrawText
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile
#undef CopyFile
#undef GetMessage
#undef SendMessage
#undef LoadString
#undef Yield
#undef GetCurrentTime
#undef min
#undef max
