/*
 * Turns an I/O error code into the German text that EInOutError hands its base class once, at
 * construction, for what() to return.
 */
#include "platform/Exceptions.h"

std::string InOutErrorMessage(int errorCode) {
    switch (errorCode) {
        case 2: return "Datei nicht gefunden";
        case 3: return "Ungültiger Dateiname";
        case 4: return "Zu viele geöffnete Dateien";
        case 5: return "Dateizugriff verweigert";
        case 100: return "Versuch hinter dem Dateiende zu lesen";
        case 101: return "Zu wenig Speicherplatz";
        case 106: return "Ungültige numerische Eingabe";
        // Keeps the number visible for codes without their own text: 32 gives "E/A-Fehler 32".
        default: return "E/A-Fehler " + std::to_string(errorCode);
    }
}

// The message is made from the parameter, since errorCode_ is not yet set while the base is built.
EInOutError::EInOutError(int errorCode) : Exception(InOutErrorMessage(errorCode)), errorCode_(errorCode) {}
