// Keeps the core library non-empty while its subsystems are being added.
namespace zentrik {
int core_library_placeholder() { return 0; }
}  // namespace zentrik
