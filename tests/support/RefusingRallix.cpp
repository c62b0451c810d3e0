// Stands in for a rallix.dll older than the provisioning tool: protection is on and no password
// is accepted, as such a library answers for a verifier it does not know.
extern "C" {

__declspec(dllexport) int __cdecl NeedToCheckPasswd() { return 1; }

__declspec(dllexport) int __cdecl VelmoraCheckPasswd(const char*) { return 0; }

__declspec(dllexport) int __cdecl BACheckPasswd(const char*, const char*) { return 0; }

}  // extern "C"
