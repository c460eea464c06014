// Fixed values of the product that screens show.

/** Where account-deletion requests go. */
export const SUPPORT_EMAIL = "support@nolvex.app";

/** The product's web address, where the same account's exams can be taken in a browser. */
export const PRODUCT_WEB_ADDRESS = "nolvex.app";
