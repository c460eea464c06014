// Fixed values of the product that screens show.

/** Where account-deletion requests go. */
export const SUPPORT_EMAIL = "support@nolvex.app";
