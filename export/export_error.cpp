/*
 * Maps the failure codes to user sentences and, for the controller, shows the sentence in a box.
 * error_text needs no instance and can be called from any thread. error_parse uses the box parent
 * while it still exists, which the QPointer tracks, and otherwise goes through the shared prompt.
 */
#include "export_error.h"

#include "zruserprompt.h"

#include <QMessageBox>
#include <QWidget>

#include <array>

namespace {

// Index i holds the sentence of code -(i + 1).
const std::array<const char*, 34> kTexts = {
    "Aucun enregistrement disponible à l'heure de début choisie.",
    "Aucun enregistrement disponible à l'heure de fin choisie.",
    "Erreur à l'initialisation de l'export.",
    "Erreur de format du fichier d'export.",
    "Erreur d'initialisation de l'encodeur. #1",
    "Erreur d'initialisation de l'encodeur. #2",
    "Erreur d'initialisation de l'encodeur. #3",
    "Erreur d'initialisation de l'encodeur. #4",
    "Le fichier d'export n'a pas pu être ouvert.",
    "L'intervalle selectionnée ne contient pas de vidéo.",
    "Erreur lors du parsing des données.",
    "Erreur réseau.",
    "Période invalide.",
    "Erreur de récupération des données vidéos.",
    "REMUX : Erreur sur l'ouverture des données d'entrées.",
    "REMUX : Echec de récupération des informations de flux.",
    "REMUX : Echec de création du contexte de sortie.",
    "REMUX : Echec de création du flux de sortie.",
    "REMUX : Echec de copie des paramêtres",
    "REMUX : Error lors de l'ouverture du fichier de sortie.",
    "REMUX : Echec d'écriture de l'en-tete de sortie.",
    "Erreur d'archivage du fichier descripteur.",
    "Erreur d'archivage du fichier vidéo.",
    "Erreur de suppression du fichier descripteur après archivage.",
    "Erreur de suppression du fichier vidéo après archivage.",
    "Fichier descripteur manquant.",
    "Fichier vidéo manquant.",
    "Echec de création de l'archive.",
    "Archive déjà existante.",
    "Erreur sur le décodage des données du fichier.",
    "Erreur sur l'ouverture du fichier.",
    "Echec de vérification d'intégrité de l'archive.",
    "Echec d'ouverture du fichier.",
    "Arrêt de l'utilisateur.",
};

} // namespace

export_error::export_error(QWidget* message_parent) : m_message_parent(message_parent) {}

void export_error::set_message_parent(QWidget* parent)
{
    m_message_parent = parent;
}

QString export_error::error_text(int code)
{
    // The bound follows the table's size, so codes outside -34..-1 (zero, positive, or below the
    // table) get the generic sentence. Example: -1 gives index 0, and -34 gives index 33.
    if (code < -int(kTexts.size()) || code > -1)
        return QStringLiteral("Erreur inconnue.");
    // The table holds UTF-8 literals, so they are read with fromUtf8 to keep the accents.
    return QString::fromUtf8(kTexts[std::size_t(-code - 1)]);
}

void export_error::error_parse(int code)
{
    const QString title = QStringLiteral("Erreur de paramétrage");
    // Boxes without an owner go through the program's one prompt, which tests replace.
    if (!m_message_parent) {
        // Runs when no parent was ever given or the parent has since been destroyed, which leaves
        // the QPointer null.
        ZRUserPrompt::instance()->information(title, error_text(code));
        return;
    }
    // Ok is the only button; the call blocks until the user closes the box.
    QMessageBox::information(m_message_parent, title, error_text(code), QMessageBox::Ok,
                             QMessageBox::NoButton);
}
