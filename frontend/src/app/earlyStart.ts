// Evaluated before the rest of the app's code (the entry imports it first): the identity client starts to
// open its stored session at once, and the pause lets it hand its first storage request to the web view
// before the rendering library and the screens are evaluated, so that read overlaps them.
// The preference store restores itself as its module loads, first of all.
import "../foundation/preferenceStore";
import { startSession } from "./sessionStart";

startSession();
await new Promise((resolve) => setTimeout(resolve, 0));
