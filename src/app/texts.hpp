#pragma once

// The window's texts that users see word for word. They are kept exactly as they are, typos
// included ("Priavte", "swaped", "recommanded"), and the tests hold their own copies of them.
namespace kavlen::app::texts {

inline constexpr char window_title[] = "Kavlen: the GREATEST pdf file protector actually ever in "
                                       "history, the likes of which nobody's ever seen before";
inline constexpr char encode_tab[] = "ENCODE";
inline constexpr char decode_tab[] = "DECODE";

// ENCODE
inline constexpr char load_covers[] = "Load Cover Images";
inline constexpr char secret_frame[] = "Secret Image";
inline constexpr char load_secret[] = "Load Secret";
inline constexpr char watermark_frame[] = "Watermark Image";
inline constexpr char load_watermark[] = "Load Watermark";
inline constexpr char watermark_placement[] = "Watermark Placement";
// In the order of imaging::anchor_names; U+2011 NON-BREAKING HYPHEN joins two words.
inline constexpr const char *anchors[9] = {
    "Top\u2011Left",     "Top\u2011Center",  "Top\u2011Right",     "Center\u2011Left", "Center",
    "Center\u2011Right", "Bottom\u2011Left", "Bottom\u2011Center", "Bottom\u2011Right"};
inline constexpr char key_title[] = "Priavte Key to Steganographic Obfuscation";
// Adjacent literals are joined with nothing between them, so the blank before the closing quote is
// what separates "to" from "shuffle".
inline constexpr char key_explanation[] = "seed a deterministic pseudo\u2011random permutation to "
                                          "shuffle the order in which pixel channels are modified.";
// An empty key is a valid choice in read_form, except when the robust mark is ticked.
inline constexpr char key_advice[] = "To maintain pixel ordering of the secret (visible to "
                                     "machines and extractable), leave private key empty.";
inline constexpr char bit_depth_title[] =
    "Steg Bit Depth (number of least significant bits to be swaped)";
inline constexpr char bit_depth_suffix[] = " bit(s)";
// Ticked, this selects codec::Embedding::stealth in read_form; unticked, the standard embedding.
inline constexpr char stealth[] = "Harder to detect (smallest changes, balanced bits)";
inline constexpr char auto_fit[] =
    "Auto-fit secret (cover and secret need to have same dimensions)";
inline constexpr char gray_secret[] = "Grayscale secret (recommanded to preserve quality and size)";
inline constexpr char dimension_limit[] = "Dimension Limit";
inline constexpr char keep_original[] = "Keep original";
inline constexpr char metadata_frame[] = "metadata.txt";
// The trailing blank belongs to the text, so that a value can follow directly.
inline constexpr char date_prefix[] = "Date: ";
inline constexpr char author[] = "Author";
inline constexpr char note[] = "Note";
inline constexpr char no_ai_training[] = "Human viewing only \u2013 No AI training permitted.";
inline constexpr char default_output_name[] = "final_output.pdf";
inline constexpr char output_location[] = "Output Location";
inline constexpr char browse[] = "Browse";
inline constexpr char generate[] = "GENERATE PROTECTED PDF FILE with Kavlen";
inline constexpr char done_title[] = "Done";
inline constexpr char created_suffix[] = " created";

// DECODE
inline constexpr char load_pdf[] = "Load PDF containing a secret message";
inline constexpr char decode_key[] = "Private Key to SHA\u2011256 hash check";
inline constexpr char decode_bit_depth[] = "Bit Depth";
// The same word as decode_tab but a separate constant: a change to one does not reach the other.
inline constexpr char decode[] = "DECODE";
// The \n is a fixed line break, kept whatever width the text is given.
inline constexpr char appeal[] =
    "If you use Kavlen frequently and would like to see future upgrades,\n"
    "please consider supporting the creator. And feel free to send a message.";
inline constexpr char support[] = "Support / Donate";
inline constexpr char copy_address[] = "Copy BTC address";
inline constexpr char thanks[] = "Thank YOU";
inline constexpr char copy[] = "Copy";

// Texts of this program's own, beyond the form above; free to reword.
inline constexpr char footer[] =
    "Kavlen works offline: your images, keys and documents never leave this computer.";
inline constexpr char save_secret[] = "Save secret\u2026";
inline constexpr char cancel[] = "Cancel";
// What the window tells a screen reader and shows in tooltips beyond the form's own words.
inline constexpr char show_key[] = "Show the key";
// This and show_key say what a click will do, not the current state: new_key_field sets this one
// while the key is visible.
inline constexpr char hide_key[] = "Hide the key";
inline constexpr char covers_list[] = "Chosen cover images";
inline constexpr char output_name_field[] = "Name of the PDF file";
inline constexpr char donation_address_field[] = "BTC address";
inline constexpr char stealth_tip[] =
    "Changes each channel byte by at most one and keeps the share of ones and zeros in the low "
    "bits as it was, so that statistical tests find less. Any reader reads the document.";
inline constexpr char robust_mark[] = "Robust mark (survives re-saving, resizing and cropping)";
inline constexpr char robust_mark_tip[] =
    "Adds a faint pattern made from the key that is still found after the pages are re-saved as "
    "JPEG, resized, cropped or photographed from the screen: kavlen-cli trace finds it.";
inline constexpr char recipient_number[] = "Recipient number:";
// The upper limit is 2 to the power of 20, less one. It is written out in the text, so a change of
// the range has to be repeated here by hand. The empty case matches read_form, which then leaves
// the mark's id unset.
inline constexpr char recipient_tip[] =
    "A number from 0 to 1048575 that the mark carries, to tell whose copy a picture came from; "
    "empty for none";
// The message of the Error that read_form throws when the mark is ticked and the key field is
// empty.
inline constexpr char mark_needs_key[] = "The robust mark is made with the key: type one first.";
inline constexpr char mark_found[] = "The page carries this key's robust mark.";
// Differs from mark_found only by the recipient, which %1 stands for.
inline constexpr char mark_found_recipient[] =
    "The page carries this key's robust mark, for recipient %1.";
inline constexpr char mark_absent[] = "The page carries no robust mark of this key.";
inline constexpr char save_secret_tip[] = "Write the secret shown above to a PNG file";
inline constexpr char cancel_tip[] = "Stop the work under way";
inline constexpr char loading_cover[] = "Loading cover %1 of %2";
// Refers to the generate button by its first word, so rewording that button means rewording this
// too.
inline constexpr char covers_chosen[] =
    "%1 cover(s) chosen, one page each; the form goes on below, down to GENERATE.";
inline constexpr char loading_secret[] = "Loading the secret";
inline constexpr char loading_watermark[] = "Loading the watermark";
// %1 is the page being prepared, counted from 1, and %2 the number of pages; progress_text passes
// them in that order.
inline constexpr char preparing_cover[] = "Preparing cover %1 of %2";
inline constexpr char writing_document[] = "Writing the document";
// show_notes puts the number of notes left out here. That is at least 2, since three notes are the
// fewest that get shortened, so the plural fits.
inline constexpr char more_notes[] = "\u2026 and %1 more pages";
// Shown in the status line when protect::protect ends with Cancelled; no dialog opens in that
// case.
inline constexpr char generate_cancelled[] = "Cancelled: no document was written.";
inline constexpr char decoding_document[] = "Decoding the document";
inline constexpr char decode_cancelled[] = "Decoding cancelled.";
// A tail for another message, as the leading semicolon shows. A single arg call fills both
// markers, since QString::arg replaces each occurrence of the lowest-numbered one: depth 2 gives
// "at bit depth 2: choose 2".
inline constexpr char other_depth_hint[] =
    "; a secret was found at bit depth %1: choose %1 and press DECODE";
inline constexpr char earlier_previews[] =
    "The previews shown are from the last decode that succeeded.";
inline constexpr char secret_saved[] = "Secret saved to %1";

} // namespace kavlen::app::texts
