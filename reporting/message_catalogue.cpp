#include "reporting/message_catalogue.h"

#include "state/extraction_state.h"

namespace tambrix {

// Ids are the text number plus the language times 100. The texts are
// Windows-1252 bytes; an escape is closed off by splitting the literal so the
// next letter is not read as a hex digit.
const platform::StringResource STRING_TABLE[] = {
    {100, "UnZip Done."},
    {101, "Out of memory."},
    {102, "Done!"},
    {103, "Memory error!"},
    {104, "File:"},
    {105, "Error opening ZIP file: "},
    {106, "Found %d ZIPPED files."},

    {200, "D\xE9" "compactage achev\xE9" "."},
    {201, "M\xE9" "moire insuffisante."},
    {202, "Fait !"},
    {203, "Erreur m\xE9" "moire !"},
    {204, "Fichier:"},
    {205, "Erreur d'ouverture de l'archive ZIP: "},
    {206, "%d fichiers compact\xE9" "s trouv\xE9" "s."},

    {300, "Entpacken erledigt."},
    {301, "Speicher\xFC" "berlauf."},
    {302, "Fertig!"},
    {303, "Speicherfehler!"},
    {304, "Datei:"},
    {305, "Fehler beim Lesen der ZIP Datei: "},
    {306, "%d gepackte Dateien gefunden."},

    {400, "Descompress\xE7" "o conclu\xED" "da."},
    {401, "Mem\xF3" "ria insuficiente."},
    {402, "Conclu\xED" "do!"},
    {403, "Erro de mem\xF3" "ria!"},
    {404, "Arquivo:"},
    {405, "Erro ao abrir arquivo ZIP: "},
    {406, "Localizados %d arquivos comprimidos."},

    {500, "Descompresi\xF3" "n conclu\xED" "da."},
    {501, "Memoria insuficiente."},
    {502, "\xA1" " Conclu\xED" "do !"},
    {503, "\xA1" " Error de memoria !"},
    {504, "Archivo:"},
    {505, "Error ao abrir archivo ZIP: "},
    {506, "Encontrados  %d archivos comprimidos."},
};
const int STRING_TABLE_SIZE = static_cast<int>(sizeof STRING_TABLE / sizeof STRING_TABLE[0]);

namespace {

bool load_text(std::int16_t language, std::int16_t n) {
    auto id = static_cast<platform::UINT>(n + language * LANGUAGE_STRIDE);
    return platform::LoadString(state.instance_handle, id, state.text_buffer, sizeof state.text_buffer) != 0;
}

}  // namespace

const char* localized_text(std::int16_t n) {
    if (load_text(state.language, n)) return state.text_buffer;
    // Languages beyond the table's five show English rather than nothing.
    if (state.language != 1 && load_text(1, n)) return state.text_buffer;
    return nullptr;
}

}  // namespace tambrix
